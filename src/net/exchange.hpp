// Several HTTP requests in flight at once over connections that are kept and
// reused. Not carried out yet: these records fix the shape that a libcurl
// multi exchange in the module is to take, so that it arrives as entries of
// the table (net/entry_table.hpp) beside Send, not as a second seam.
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

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "net/http.hpp"

namespace kesu::net {

struct ExchangeOptions {
  size_t maxConnections = 8;  // requests in flight at most; at least 1
};

struct Completion {
  uint64_t id = 0;  // as given when the request was started
  std::expected<HttpResponse, std::string> result;
};

// The module's exchange, known to the program by address only.
struct ExchangeHandle;

}  // namespace kesu::net
