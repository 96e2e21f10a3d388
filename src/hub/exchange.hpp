// Several requests in flight at once: handed in with a tag, over at most a
// given number of connections to each host, kept open and reused from one
// request to the next (HTTP/2 where the server offers it). Each request is
// made as hub::Send makes it (the same headers, certificate checks, stall
// limit and KESU_DEBUG trace, whole trace lines); the answers come back in
// the order they finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "hub/transport.hpp"

namespace kesu::hub {

struct Finished {
  uint64_t tag = 0;
  // No answer: the failure in plain words ("connection refused"), or a
  // request that could not be made, its own text.
  std::expected<HttpResponse, std::string> answer;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Sends `request` as soon as a connection is free; `tag` comes back with its answer.
  virtual void Start(uint64_t tag, HttpRequest request) = 0;
  // Waits at most `most` for requests to finish and returns those that did,
  // perhaps none; returns at once when some have already finished.
  virtual std::vector<Finished> Wait(std::chrono::milliseconds most) = 0;
  // Requests handed in and not yet returned by Wait.
  virtual size_t InFlight() const = 0;
};

// An exchange keeping at most `connections` connections open at once.
std::unique_ptr<Exchange> OpenExchange(size_t connections);

}  // namespace kesu::hub
