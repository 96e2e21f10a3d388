// Several HTTP requests in flight at once over connections that are kept and
// reused: a libcurl multi exchange in the module, reached through entries of
// the table (net/entry_table.hpp) beside Send.
//
// - An exchange is opened with a cap on simultaneous connections; requests
//   started beyond the cap wait inside the exchange for a free connection.
// - A request is started with an id of the caller's choosing and comes back
//   once, as a Completion carrying that id, from a wait on the exchange: on
//   the caller's thread, one completion at a time, in the order they finish.
//   Callbacks of the request (body source, progress, body sink) run on the
//   thread that waits.
// - Every request in an exchange is traced (KESU_DEBUG), limited (stall
//   seconds, answer size) and worded on failure exactly as one sent alone.
// - The module owns the exchange; the program holds an opaque handle to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace kesu::net {

struct ExchangeOptions {
  size_t maxConnections = 8;  // requests in flight at most; at least 1
};

struct Completion {
  uint64_t id = 0;  // as given when the request was started
  std::expected<HttpResponse, std::string> result;
  // No answer: the failure alone in plain words ("connection refused"),
  // without the request in front of it.
  std::string cause;
};

// The module's exchange, known to the program by address only.
struct ExchangeHandle;

// The program's side of an exchange; tests of code that runs requests in
// flight stand in for it.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Sends `request` as soon as a connection is free; `id` comes back with its completion.
  virtual void Start(uint64_t id, HttpRequest request) = 0;
  // Waits at most `most` for requests to finish and returns those that did,
  // perhaps none; at once when some have finished already.
  virtual std::vector<Completion> Wait(std::chrono::milliseconds most) = 0;
};

// An exchange in the module; the module's load failure otherwise.
std::expected<std::unique_ptr<Exchange>, std::string> OpenExchange(const ExchangeOptions& options);

}  // namespace kesu::net
