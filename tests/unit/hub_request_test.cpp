// The hub request conventions: header set, URL from the profile, CallKesuHub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/request.hpp"
#include "support/fake_hub.hpp"

namespace kesu::hub {
namespace {

using test::FakeHub;
using test::HeaderList;
using test::Reply;

// Sends requests through Request and CallKesuHub to a fake hub and compares what it recorded, and
// what the caller got back, with fixed expectations. SetUp stores a development profile that
// points at the fake hub and holds a token, so a test that needs another address or token
// overrides it afterwards. A test registers its reply with hub.On before sending, then reads
// hub.Requests(). The configuration store and SSL_CERT_FILE are shared by the whole process, which
// is why TearDown clears both. The tests of MethodText and HubHeaders do without the fixture.
class HubRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first request, so that TLS accepts the fake hub's certificate. setenv
    // copies the text, so the pointer from c_str() need not outlive this call.
    setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1);
    // Resetting comes first: after the Set calls it would wipe the profile they build, and without
    // it values from an earlier test could remain.
    config::ResetStoreForTesting();
    config::Set("environment", "development");
    config::SetEnvValue("development", "serverurl", hub.Url());
    config::SetEnvValue("development", "accesstoken", "stored-token");
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    config::ResetStoreForTesting();
  }

  // GoogleTest builds a new fixture object for each test, so the list of recorded requests starts
  // empty and at(0) is the test's own first request. The member exists before SetUp runs, which
  // needs its address and CA file.
  FakeHub hub;
};

TEST(HttpVerb, MethodTexts) {
  EXPECT_EQ(MethodText(HttpVerb::Get), "GET");
  EXPECT_EQ(MethodText(HttpVerb::Put), "PUT");
  EXPECT_EQ(MethodText(HttpVerb::Post), "POST");
  // The mixed case matters, since HTTP methods are case-sensitive. A fake hub reply for this verb
  // is registered as "Delete" too.
  EXPECT_EQ(MethodText(HttpVerb::Delete), "Delete");
  EXPECT_EQ(MethodText(HttpVerb::Patch), "Patch");
  EXPECT_EQ(static_cast<int>(HttpVerb::Get), 1);
  EXPECT_EQ(static_cast<int>(HttpVerb::Patch), 5);
}

TEST(HubHeaders, SetsAndSubsets) {
  config::ResetStoreForTesting();
  // The token argument is used as given; the store was just emptied, so "t" cannot have come from
  // there.
  EXPECT_EQ(HubHeaders(kHubHeaderSet, "t"), (net::Headers{{"Cache-Control", "no-cache"},
                                                          {"Accept-Encoding", "gzip, deflate, br"},
                                                          {"Authorization", "Bearer t"},
                                                          {"Content-Type", "application/json"}}));
  EXPECT_EQ(HubHeaders(kCacheControl | kAuthorization, "t"),
            (net::Headers{{"Cache-Control", "no-cache"}, {"Authorization", "Bearer t"}}));
  // No stored token: the header is "Bearer " followed by nothing.
  EXPECT_EQ(HubHeaders(kAuthorization), (net::Headers{{"Authorization", "Bearer "}}));
  // The set is a bit mask: flags are joined with |, and a mask of 0 selects no header.
  EXPECT_TRUE(HubHeaders(0).empty());
}

TEST_F(HubRequestTest, RequestBuildsUrlFromProfileAndSendsChosenHeaders) {
  hub.On("Delete", "/api/accounts/tenant?tenant_id=t1", Reply{200, "{}"});
  auto answer = Request(
      {.method = "Delete", .path = "/api/accounts/tenant?tenant_id=t1", .headers = kCacheControl | kAuthorization});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "Delete");
  // Compares the complete list, so a header that the HTTP client adds by itself, beyond Host,
  // fails the test. The request names no token, hence the stored one.
  EXPECT_EQ(
      requests[0].headers,
      (HeaderList{{"Host", hub.Host()}, {"Cache-Control", "no-cache"}, {"Authorization", "Bearer stored-token"}}));
}

TEST_F(HubRequestTest, OtherTokenExtraHeadersAndBody) {
  hub.On("POST", "/api/auth/token", Reply{200, "tok", {{"Content-Type", "text/plain"}}});
  HubRequest request;
  request.method = "POST";
  request.path = "/api/auth/token";
  request.headers = kCacheControl | kAuthorization | kContentType;
  // A token set on the request takes the place of the stored one, as the Authorization check below
  // shows.
  request.token = "identity-token";
  request.body = R"({"a":1})";
  auto answer = Request(request);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "tok");
  auto sent = hub.Requests().at(0);
  EXPECT_EQ(sent.Header("Authorization"), "Bearer identity-token");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.HeaderCount("Accept-Encoding"), 0u);
  EXPECT_EQ(sent.body, R"({"a":1})");
}

TEST_F(HubRequestTest, RequestErrorsTellUnformedFromUnanswered) {
  // The blank in the host makes the URL invalid, so the request fails before anything is sent and
  // Message() gives a fixed text.
  config::SetEnvValue("development", "serverurl", "https://bad host");
  auto unformed = Request({.path = "/api/devices"});
  ASSERT_FALSE(unformed);
  EXPECT_EQ(unformed.error().kind, RequestError::Kind::NotFormed);
  EXPECT_EQ(unformed.error().Message(), "failed to create API request");

  // The URL is well formed, but nothing is expected to listen on port 1 of the loopback address.
  // The connection fails, and Message() passes on the transport's own text.
  config::SetEnvValue("development", "serverurl", "https://127.0.0.1:1");
  auto unanswered = Request({.path = "/api/devices"});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind, RequestError::Kind::NoAnswer);
  EXPECT_EQ(unanswered.error().Message(), unanswered.error().text);
  EXPECT_FALSE(unanswered.error().text.empty());
  // Neither failure may have reached the fake hub, which is still running at its own address.
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(HubRequestTest, CallKesuHubPassesTheHubsOwnStatus) {
  // Registered without a query, yet it answers the request below, which carries ?device_name=pump.
  hub.On("GET", "/api/devices/name", Reply{404, R"({"error":"not found"})"});
  std::ostringstream out;
  // CallKesuHub takes a full URL instead of a profile path; the last argument asks for the stored
  // token. A 404 is still an answer, so body and status come back and nothing is printed.
  auto answer = CallKesuHub(out, hub.Url() + "/api/devices/name?device_name=pump", HttpVerb::Get, true);
  EXPECT_EQ(answer.body, R"({"error":"not found"})");
  EXPECT_EQ(answer.status.code, 404);
  EXPECT_EQ(answer.status.text, "404 Not Found");
  EXPECT_EQ(out.str(), "");

  auto sent = hub.Requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.headers, (HeaderList{{"Host", hub.Host()},
                                      {"Cache-Control", "no-cache"},
                                      {"Accept-Encoding", "gzip, deflate, br"},
                                      {"Authorization", "Bearer stored-token"},
                                      {"Content-Type", "application/json"}}));
}

TEST_F(HubRequestTest, CallKesuHubWithoutToken) {
  std::ostringstream out;
  hub.On("GET", "/api/registries/repositories", Reply{200, "[]"});
  auto answer = CallKesuHub(out, hub.Url() + "/api/registries/repositories", HttpVerb::Get, false);
  EXPECT_EQ(answer.status.code, 200);
  EXPECT_EQ(answer.status.text, "200 OK");
  EXPECT_EQ(answer.body, "[]");
  // A token is stored in the profile, so its absence here is due to the false argument alone.
  EXPECT_EQ(hub.Requests().at(0).HeaderCount("Authorization"), 0u);
}

TEST_F(HubRequestTest, FullAddressInsteadOfProfilePath) {
  hub.On("GET", "/elsewhere", Reply{200, "ok"});
  // Points the profile at a dead port, so the request can succeed only if the full address is used
  // instead.
  config::SetEnvValue("development", "serverurl", "https://127.0.0.1:1");
  // Setting a token does not send it: without kAuthorization in the headers, no Authorization
  // header goes out.
  auto answer = Request({.address = hub.Url() + "/elsewhere", .headers = kCacheControl, .token = "unused"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "ok");
  EXPECT_EQ(hub.Requests().at(0).headers, (HeaderList{{"Host", hub.Host()}, {"Cache-Control", "no-cache"}}));
}

TEST_F(HubRequestTest, CutShortBodyIsReportedAndKept) {
  // The answer promises ten bytes and ends after three.
  hub.On("GET", "/api/short", Reply{200, "abc", {{"Content-Length", "10"}}});
  auto answer = Request({.path = "/api/short"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "abc");
  // Stops the test here if no error was recorded, because the next line dereferences the optional.
  // Ten bytes promised less three received leaves the 7 it looks for.
  ASSERT_TRUE(answer->bodyError);
  EXPECT_THAT(*answer->bodyError, ::testing::HasSubstr("7 bytes remaining"));

  std::ostringstream out;
  auto called = CallKesuHub(out, hub.Url() + "/api/short", HttpVerb::Get, true);
  // The same cut is reported on the output stream, while the partial body and the 200 still reach
  // the caller.
  EXPECT_EQ(out.str(), "Error reading response body\n");
  EXPECT_EQ(called.body, "abc");
  EXPECT_EQ(called.status.code, 200);
  EXPECT_EQ(called.status.text, "200 OK");
}

TEST_F(HubRequestTest, CallKesuHubFailuresPrintOneLine) {
  {
    std::ostringstream out;
    auto answer = CallKesuHub(out, "https://127.0.0.1:1/api/devices", HttpVerb::Get, true);
    EXPECT_EQ(out.str(), "Error calling api endpoint\n");
    EXPECT_EQ(answer.body, "");
    // Without an answer there is no HTTP status, so the code stays 0 and the text empty.
    EXPECT_EQ(answer.status.code, 0);
    EXPECT_EQ(answer.status.text, "");
  }
  {
    std::ostringstream out;
    auto answer = CallKesuHub(out, "https://bad host/api", HttpVerb::Get, true);
    EXPECT_EQ(out.str(), "failed to create API request\n");
    EXPECT_EQ(answer.body, "");
    // No hub sent this 400: the URL cannot be parsed, so CallKesuHub supplies the status itself.
    // That tells this case from the 0 of an unanswered call.
    EXPECT_EQ(answer.status.code, 400);
    EXPECT_EQ(answer.status.text, "400 Bad Request");
  }
}

}  // namespace
}  // namespace kesu::hub
