/*
 * Sends an AOT request to the hub as JSON and turns both a failed request and an unreadable body
 * into one printable string; judging the HTTP status is left to the caller.
 */
#include "cmd/registry/aot_request.hpp"

#include "hub/records.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::registry {

std::expected<hub::HttpResponse, std::string> RequestAot(const model::AotRequest& request) {
  auto answer = hub::Request(hub::HttpVerb::Post, kAotPath, hub::kHubHeaderSet, hub::EncodeJson(request));
  if (!answer) return std::unexpected(answer.error().Message());
  if (answer->bodyError) return std::unexpected(hub::TrimErrorString(*answer->bodyError));
  return std::move(*answer);
}

}  // namespace kesu::cmd::registry
