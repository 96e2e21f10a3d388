/*
 * Fills a transport request from a HubRequest, sends it once and returns the answer or a classed
 * error. The stored token is read only when the bearer header is chosen and the caller gave no
 * token. A failed send is classed by how its error text starts, and that class decides what
 * Message returns.
 */
#include "hub/request.hpp"

#include "config/config.hpp"
#include "config/tokens.hpp"
#include "hub/answer_text.hpp"

namespace kesu::hub {
namespace {

// Indexed by the HttpVerb value minus one, so the order must follow the enum: Delete is 4 and
// finds entry 3.
constexpr std::string_view kMethodTexts[] = {"GET", "PUT", "POST", "Delete", "Patch"};

struct HubHeaderEntry {
  HubHeader flag;
  const char* name;
  const char* value;  // nullptr: the bearer token
};

constexpr HubHeaderEntry kHubHeaders[] = {
    {kCacheControl, "Cache-Control", "no-cache"},
    {kAcceptEncoding, "Accept-Encoding", "gzip, deflate, br"},
    {kAuthorization, "Authorization", nullptr},
    {kContentType, "Content-Type", "application/json"},
};

}  // namespace

std::string_view MethodText(HttpVerb verb) {
  // Values outside the enum fall back to "GET": 0 gives index -1, 6 gives index 5.
  const int index = static_cast<int>(verb) - 1;
  if (index < 0 || index >= static_cast<int>(std::size(kMethodTexts))) return "GET";
  return kMethodTexts[index];
}

net::Headers HubHeaders(HeaderSet set, std::optional<std::string> token) {
  net::Headers headers;
  for (const auto& entry : kHubHeaders) {
    if ((set & entry.flag) == 0) continue;
    if (entry.value != nullptr) {
      headers.emplace_back(entry.name, entry.value);
    } else {
      // A keyring that cannot be read has refused the command before it sent anything.
      const std::string stored = token ? *token : config::ReadToken(config::CurrentEnv(), "accesstoken").value_or("");
      // An empty token passed in still counts as given, so the stored one is not tried.
      headers.emplace_back(entry.name, "Bearer " + stored);
    }
  }
  return headers;
}

std::string RequestError::Message() const {
  return kind == Kind::NotFormed ? std::string("failed to create API request") : TrimErrorString(text);
}

std::expected<net::HttpResponse, RequestError> Request(const HubRequest& request) {
  net::HttpRequest http;
  http.method = request.method;
  http.url = request.address.empty() ? config::Profile("serverurl") + request.path : request.address;
  http.headers = HubHeaders(request.headers, request.token);
  // Appended without a check for duplicates: a name already in the chosen set appears twice.
  http.headers.insert(http.headers.end(), request.extraHeaders.begin(), request.extraHeaders.end());
  http.body = request.body;
  http.source = request.source;
  http.progress = request.progress;
  http.timeout = request.timeout;
  http.bodySink = request.bodySink;

  auto answer = net::Send(http);
  if (!answer) {
    const bool notFormed = answer.error().starts_with(net::kInvalidUrlPrefix);
    return std::unexpected(RequestError{notFormed ? RequestError::Kind::NotFormed : RequestError::Kind::NoAnswer,
                                        std::move(answer.error())});
  }
  return std::move(*answer);
}

}  // namespace kesu::hub
