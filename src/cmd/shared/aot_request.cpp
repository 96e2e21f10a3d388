#include "cmd/shared/aot_request.hpp"

#include "hub/answer_text.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::shared {

std::expected<net::HttpResponse, std::string> RequestAot(const model::AotRequest& request) {
  auto answer = hub::Request(
      {.method = "POST", .path = kAotPath, .headers = hub::kHubHeaderSet, .body = hub::EncodeJson(request)});
  if (!answer) return std::unexpected(answer.error().Message());
  if (answer->bodyError) return std::unexpected(hub::TrimErrorString(*answer->bodyError));
  return std::move(*answer);
}

}  // namespace kesu::cmd::shared
