/*
 * Wraps Request so that callers get a body and a status even on failure, with the reason printed
 * on `out`.
 */
#include "hub/call_kesu_hub.hpp"

#include <ostream>

namespace kesu::hub {

HubAnswer CallKesuHub(std::ostream& out, const std::string& url, HttpVerb verb, bool withToken) {
  auto answer = Request(HubRequest{.method = std::string(MethodText(verb)),
                                   .address = url,
                                   .headers = withToken ? kHubHeaderSet : kHubHeaderSet & ~kAuthorization});
  if (!answer) {
    if (answer.error().kind == RequestError::Kind::NotFormed) {
      out << "failed to create API request\n";
      return {"", {400, "400 Bad Request"}};
    }
    out << "Error calling api endpoint\n";
    return {"", {0, ""}};
  }
  // No early return here: the body goes back as it stands with the hub's status, so a 200 alone
  // does not prove it complete.
  if (answer->bodyError) out << "Error reading response body\n";
  // The hub's own status is passed on, so callers can tell a 404 from a 200.
  return {std::move(answer->body), {static_cast<int>(answer->status), std::move(answer->statusLine)}};
}

}  // namespace kesu::hub
