// The shared request function of the hub client: a body-less request to a
// complete URL with the hub header set.
#pragma once

#include <iosfwd>
#include <string>

#include "hub/request.hpp"

namespace kesu::hub {

struct HubStatus {
  int code = 0;
  std::string text;  // "404 Not Found": the code and the reason phrase
};

struct HubAnswer {
  std::string body;
  HubStatus status;
};

// Sends `verb` to `url` with the hub header set (without Authorization unless
// `withToken`). Prints on `out` its own line when the request cannot be formed (400,
// "400 Bad Request"), gets no answer (0, "") or its body cannot be read; an
// answer otherwise carries the hub's own status.
HubAnswer CallKesuHub(std::ostream& out, const std::string& url, HttpVerb verb, bool withToken);

}  // namespace kesu::hub
