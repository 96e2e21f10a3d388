#include "cmd/login/environment.hpp"

#include <iostream>

#include "cmd/login/records.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::login {

bool FetchEnvironmentDetails(const EnvProfile& profile) {
  hub::HttpRequest request;
  request.method = "GET";
  request.url = config::EnvironmentService().value_or(std::string(kEnvironmentServiceAddress)) +
                "/api/environment?environment=" + hub::QueryEscape(profile.env);
  request.headers = hub::HubHeaders(hub::kCacheControl | hub::kContentType);

  auto answer = hub::SendRequest(request);
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return false;
  }
  // The status is not looked at: an error answer that still decodes leaves
  // empty endpoints, and the requests that follow fail on their own.
  auto details = hub::DecodeJson<envConfig>(answer->body);
  if (!details) {
    std::cout << "Error getting configuration.\n";
    return false;
  }
  profile.MakeCurrent();
  profile.Set("authdomain", details->AuthDomain);
  profile.Set("authclientid", details->ClientID);
  profile.Set("serverurl", details->ServerURL);
  return true;
}

}  // namespace kesu::cmd::login
