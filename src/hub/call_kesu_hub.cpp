#include "hub/call_kesu_hub.hpp"

#include <iostream>

namespace kesu::hub {

HubAnswer CallKesuHub(const std::string& url, HttpVerb verb, bool withToken) {
  HttpRequest request;
  request.method = std::string(MethodText(verb));
  request.url = url;
  request.headers = HubHeaders(withToken ? kHubHeaderSet : kHubHeaderSet & ~kAuthorization);

  auto answer = SendRequest(request);
  if (!answer) {
    if (answer.error().kind == RequestError::Kind::NotFormed) {
      std::cout << "failed to create API request\n";
      return {"", {400, "400 Bad Request"}};
    }
    std::cout << "Error calling api endpoint\n";
    return {"", {0, ""}};
  }
  if (answer->bodyError) std::cout << "Error reading response body\n";
  // The hub's own status is passed on, so callers can tell a 404 from a 200.
  return {std::move(answer->body), {static_cast<int>(answer->status), std::move(answer->statusLine)}};
}

}  // namespace kesu::hub
