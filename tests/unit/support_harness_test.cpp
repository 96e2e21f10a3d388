// The test harness itself: certificates, the fake hub's recording and
// scripting, running a child process, the temporary home. The fake hub is
// driven by a bare TLS client (exact bytes on the wire) and by the program's
// own transport; the child-process runner by /bin/sh, whose behaviour we
// control, and once by the real program.

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "net/http.hpp"
#include "support/fake_hub.hpp"
#include "support/hub_test.hpp"
#include "support/multipart.hpp"
#include "support/run.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace kesu::test {
namespace {

using namespace std::chrono_literals;

// Sends `bytes` over TLS to 127.0.0.1:port, checking the server certificate
// against the test CA for `name` (a DNS name or an IP address), and returns
// everything the server wrote until it closed the connection.
std::expected<std::string, std::string> exchange(int port, const std::string& name, std::string_view bytes) {
  // Both OpenSSL objects free themselves on every return path, while the socket is closed by hand:
  // SSL_set_fd leaves the descriptor with the caller.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // Without this a TLS client would finish the handshake even with a certificate it cannot verify,
  // and the refusal checks would prove nothing.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Only the test CA is loaded, so a certificate signed by a system authority would not be
  // accepted either.
  if (SSL_CTX_load_verify_locations(ctx.get(), TestCa::Get().CaFile().c_str(), nullptr) != 1) {
    return std::unexpected("cannot load the CA");
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The connection goes to loopback whatever the name is; the name only decides what the
  // certificate is checked against.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::unexpected("cannot connect");
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  in_addr ip{};
  // inet_pton returns 1 only for a valid IPv4 text. An address is matched against the
  // certificate's IP entries and a host name against its DNS entries. Server name indication is
  // sent for host names alone, as it does not allow addresses.
  if (inet_pton(AF_INET, name.c_str(), &ip) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str());
  } else {
    SSL_set1_host(ssl.get(), name.c_str());
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  }
  std::string answer;
  if (SSL_connect(ssl.get()) != 1) {
    close(fd);
    // The verification result names the reason when the certificate was refused; for a handshake
    // that failed in another way it can read "ok".
    return std::unexpected("handshake failed: " +
                           std::string(X509_verify_cert_error_string(SSL_get_verify_result(ssl.get()))));
  }
  SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
  char buffer[4096];
  // Reading goes on until SSL_read returns zero or less, so the server has to close the connection
  // after its answer for this to end.
  for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

// A failed exchange comes back as text that does not start with an HTTP status line. statusAndBody
// turns it into status 0 with the text as body, so a failed comparison shows the reason.
std::string get(const FakeHub& hub, const std::string& method, const std::string& target) {
  auto answer = exchange(hub.Port(), "127.0.0.1", method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return answer ? *answer : "no answer: " + answer.error();
}

// The status code and body of an answer, with any "100 Continue" skipped.
std::pair<int, std::string> statusAndBody(const std::string& answer) {
  std::string_view rest = answer;
  // An interim answer has no body and ends at its first blank line; the 4 skips the two line ends
  // themselves.
  if (rest.starts_with("HTTP/1.1 100 ")) rest.remove_prefix(rest.find("\r\n\r\n") + 4);
  if (!rest.starts_with("HTTP/1.1 ")) return {0, std::string(answer)};
  size_t bodyStart = rest.find("\r\n\r\n");
  // "HTTP/1.1 " is 9 characters long, so the three status digits start at position 9.
  return {std::stoi(std::string(rest.substr(9, 3))), std::string(rest.substr(bodyStart + 4))};
}

TEST(TestCaTest, ServerCertificateVerifiesForLoopbackNamesOnly) {
  FakeHub hub;
  hub.On("GET", "/ping", Reply{200, "pong"});
  for (const std::string name : {"127.0.0.1", "localhost"}) {
    auto answer = exchange(hub.Port(), name, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    // The message is built only when the assertion fails, so error() is not called on an answer
    // that holds a value.
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    EXPECT_EQ(statusAndBody(*answer), std::make_pair(200, std::string("pong"))) << name;
  }
  // These connections reach the same server as the ones above. What refuses them is the name check
  // during the handshake, before a request is sent.
  for (const std::string name : {"127.0.0.2", "example.com"}) {
    EXPECT_FALSE(exchange(hub.Port(), name, "GET /ping HTTP/1.1\r\n\r\n").has_value()) << name;
  }
  EXPECT_EQ(hub.Url(), "https://127.0.0.1:" + std::to_string(hub.Port()));
}

TEST(FakeHubTest, RecordsRequestsExactlyAsSent) {
  FakeHub hub;
  hub.On("Delete", "/api/devices/abc", Reply{200, R"({"ok":true})"});
  hub.On("Patch", "/api/devices/abc", Reply{204, ""});
  // The length is given because the text holds a NUL, at which a plain literal would end. The 17
  // bytes are 7 of JSON, the NUL, a line end, "--x" and a blank line, matching the Content-Length
  // below. A server that stops at the NUL or at the blank line would lose part of them.
  const std::string binary("{\"a\":1}\0\r\n--x\r\n\r\n", 17);
  std::string deleteRequest =
      "Delete /api/devices/abc?force=true&name=a+b%2F HTTP/1.1\r\nHost: h\r\nzz-Last: 1\r\n"
      "Authorization: Bearer tok\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n" +
      binary;
  // A chunked body announced with "Expect: 100-continue", as libcurl sends large uploads.
  std::string patchRequest =
      "Patch /api/devices/abc HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
      "5\r\n{\"a\":\r\n3;ext=1\r\n2}\n\r\n0\r\nTrailer: t\r\n\r\n";

  auto deleted = exchange(hub.Port(), "127.0.0.1", deleteRequest);
  auto patched = exchange(hub.Port(), "127.0.0.1", patchRequest);
  ASSERT_TRUE(deleted && patched);
  EXPECT_EQ(statusAndBody(*deleted), std::make_pair(200, std::string(R"({"ok":true})")));
  // The raw text is checked instead of the parsed status, because statusAndBody would skip the
  // interim answer whose presence matters here.
  EXPECT_TRUE(patched->starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n")) << *patched;

  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "Delete");
  // The target stays as it was sent: Path and Query only split it at the question mark, and
  // neither "+" nor "%2F" is decoded.
  EXPECT_EQ(requests[0].target, "/api/devices/abc?force=true&name=a+b%2F");
  EXPECT_EQ(requests[0].Path(), "/api/devices/abc");
  EXPECT_EQ(requests[0].Query(), "force=true&name=a+b%2F");
  // The list keeps the order and letter case of the wire, so a test can compare a program's
  // headers exactly. The lower-case zz-Last in second place would reveal sorting or rewriting.
  EXPECT_EQ(requests[0].headers, (HeaderList{{"Host", "h"},
                                             {"zz-Last", "1"},
                                             {"Authorization", "Bearer tok"},
                                             {"Content-Type", "application/json"},
                                             {"Content-Length", "17"}}));
  // Lookup by name ignores letter case although the stored names keep theirs.
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, binary);
  EXPECT_EQ(requests[1].method, "Patch");
  EXPECT_TRUE(requests[1].chunked);
  // The chunks of 5 and 3 bytes join to these 8. The chunk extension and the trailer belong to the
  // framing and must leave nothing in the body.
  EXPECT_EQ(requests[1].body, "{\"a\":2}\n");
  EXPECT_TRUE(hub.Unscripted().empty());
}

TEST(FakeHubTest, ChoosesTheMostSpecificScriptAndAnswersTheRestUnscripted) {
  FakeHub hub;
  // The order of these calls does not decide between different targets. A script for the full
  // target wins over one for the path, a path over a prefix, and a longer prefix over a shorter
  // one.
  hub.On("GET", "/api/x", Reply{200, "path"});
  hub.On("GET", "/api/x?a=1", Reply{200, "target"});
  hub.On("GET", "/api/*", Reply{200, "prefix"});
  hub.On("GET", "/api/x/*", Reply{200, "longer prefix"});
  hub.On("GET", "/api/y", Reply{200, "replaced"});
  // A second script for the same method and target takes the place of the first and is not queued
  // behind it.
  hub.On("GET", "/api/y", Reply{201, "replacement"});
  hub.On("GET", "/echo", [](const RecordedRequest& r) { return Reply{200, r.Query()}; });

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // A query without its own script falls back to the path, as "/api/x?a=2" shows, while "/api/z"
  // is reached only by the short prefix.
  const Case cases[] = {
      {"GET", "/api/x", 200, "path"},
      {"GET", "/api/x?a=1", 200, "target"},
      {"GET", "/api/x?a=2", 200, "path"},
      {"GET", "/api/z", 200, "prefix"},
      {"GET", "/api/x/1", 200, "longer prefix"},
      {"GET", "/api/y", 201, "replacement"},
      {"GET", "/echo?q=1", 200, "q=1"},
      {"get", "/api/x", 599, "unscripted request"},  // methods compare exactly
      {"DELETE", "/other", 599, "unscripted request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusAndBody(get(hub, c.method, c.target)), std::make_pair(c.status, c.body))
        << c.method << " " << c.target;
  }
  auto unscripted = hub.Unscripted();
  ASSERT_EQ(unscripted.size(), 2u);
  EXPECT_EQ(unscripted[0].method + " " + unscripted[0].target, "get /api/x");
  EXPECT_EQ(unscripted[1].method + " " + unscripted[1].target, "DELETE /other");
  // Requests holds the unscripted ones as well, so its size equals the number of cases.
  EXPECT_EQ(hub.Requests().size(), std::size(cases));
}

TEST(FakeHubTest, RepliesInTurnAndRepeatsTheLast) {
  FakeHub hub;
  hub.On("POST", "/oauth/token", {Reply{403, "pending"}, Reply{429, "slow down"}, Reply{200, "token"}});
  std::vector<std::pair<int, std::string>> seen;
  // Four requests meet three replies, so the fourth shows that the last reply is repeated.
  for (int i = 0; i < 4; ++i) seen.push_back(statusAndBody(get(hub, "POST", "/oauth/token")));
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {403, "pending"}, {429, "slow down"}, {200, "token"}, {200, "token"}}));
}

// The program's own transport (libcurl) against the fake hub: custom method
// texts, a streamed upload, and the CA handed over through SSL_CERT_FILE.
TEST(FakeHubTest, ServesTheProgramsTransport) {
  FakeHub hub;
  hub.On("Delete", "/api/devices/abc", Reply{404, R"({"error":"gone"})"});
  setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1);

  net::HttpRequest remove;
  remove.method = "Delete";
  remove.url = hub.Url() + "/api/devices/abc?x=%20";
  remove.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  remove.body = R"({"id":"abc"})";
  auto removed = net::Send(remove);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->status, 404);
  EXPECT_EQ(removed->body, R"({"error":"gone"})");

  std::string upload(3 << 20, '\0');  // larger than one read and than a TLS record
  // The pattern repeats after 251 bytes, a prime number that does not divide the usual block
  // sizes. A lost, doubled or swapped block of such a size therefore changes the content, and the
  // values include NUL and bytes above 127.
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i * 31 % 251);
  size_t offset = 0;
  net::HttpRequest patch;
  patch.method = "Patch";
  patch.url = hub.Url() + "/api/upload";
  // Each call copies at most the space offered, moves the offset on and returns the count, which
  // is 0 once all is sent. The lambda refers to upload and offset, so both must outlive Send, and
  // the offset is not wound back for a second sending.
  patch.source = net::BodySource{upload.size(), [&](char* buffer, size_t size) {
                                   size_t n = std::min(size, upload.size() - offset);
                                   std::copy_n(upload.data() + offset, n, buffer);
                                   offset += n;
                                   return n;
                                 }};
  auto patched = net::Send(patch);
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(patched.has_value()) << patched.error();
  // No script matches this target, so the answer is 599, yet the request is still recorded with
  // its full body.
  EXPECT_EQ(patched->status, 599);

  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "Delete");
  EXPECT_EQ(requests[0].target, "/api/devices/abc?x=%20");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[0].body, R"({"id":"abc"})");
  EXPECT_EQ(requests[1].method, "Patch");
  EXPECT_EQ(requests[1].body.size(), upload.size());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing 3 MiB of bytes; the size
  // check before it gives the readable hint.
  EXPECT_TRUE(requests[1].body == upload);
}

TEST(MultipartTest, SplitsPartsWithTheirNamesAndRawBytes) {
  RecordedRequest request;
  // The boundary is quoted in the header, and the quotes are not part of it: the body uses b-1
  // alone.
  request.headers = {{"Content-Type", "multipart/form-data; boundary=\"b-1\""}};
  const std::string file("PK\r\n\0--b-", 9);  // a CRLF, a NUL and a near-boundary inside the data
  request.body =
      "--b-1\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\n1.0\r\n"
      "--b-1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"img.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\n" +
      file + "\r\n--b-1--\r\n";
  auto parts = ParseMultipart(request);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "tag");
  // A part without a filename must give no value, so that a form field can be told from a file
  // whose name is empty.
  EXPECT_EQ((*parts)[0].filename, std::nullopt);
  EXPECT_EQ((*parts)[0].body, "1.0");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "img.zip");
  EXPECT_EQ((*parts)[1].Header("content-type"), "application/zip");
  // The line end before the closing boundary belongs to the boundary, so the data ends at "--b-",
  // while the line end inside the data stays.
  EXPECT_EQ((*parts)[1].body, file);

  // A part without a closing boundary must be an error, or a body cut short would pass for a
  // complete upload.
  request.body = "--b-1\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\nunterminated";
  EXPECT_FALSE(ParseMultipart(request).has_value());
}

RunOptions shell(const std::string& script) {
  RunOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

TEST(RunKesuTest, PassesOnlyTheChosenEnvironment) {
  // Set in the test's own environment, from which the child must not inherit it.
  setenv("KESU_HARNESS_UNRELATED", "leak", 1);
  TempHome home;
  // pwd runs after env, so the last line of the output is the working directory.
  RunOptions options = shell("env; pwd");
  options.home = home.Path();
  options.env = {{"SSL_CERT_FILE", "/ca.pem"}};
  RunResult r = RunKesu(options);
  unsetenv("KESU_HARNESS_UNRELATED");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("HOME=" + home.Path().string()));
  EXPECT_TRUE(has(std::string("PATH=") + std::getenv("PATH")));
  EXPECT_TRUE(has("SSL_CERT_FILE=/ca.pem"));
  // The whole output is searched and not single lines, so the name may not turn up inside another
  // variable either.
  EXPECT_EQ(r.out.find("KESU_HARNESS_UNRELATED"), std::string::npos);
  EXPECT_EQ(lines.back(), home.Path().string());  // the home is the default working directory
}

TEST(RunKesuTest, FeedsInputWhileCapturingBothOutputs) {
  std::string input;
  // At least 1 MiB is more than a pipe usually holds. A runner that wrote all the input before
  // reading the output would block, since cat would itself be stuck on a full output pipe.
  for (int i = 0; input.size() < (1 << 20); ++i) input += "line " + std::to_string(i) + "\n";
  // The second cat reads /dev/null and adds nothing, so stderr holds the echoed line alone. Exit
  // status 3 shows that the child's own status is passed on.
  RunOptions options = shell("cat; cat >&2 </dev/null; echo to-stderr >&2; exit 3");
  options.input = input;
  RunResult r = RunKesu(options);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out == input) << "output of " << r.out.size() << " bytes for " << input.size();
  EXPECT_EQ(r.err, "to-stderr\n");

  // With no input given, cat must see the end of its input at once; an open pipe or an inherited
  // terminal would leave it waiting.
  RunResult noInput = RunKesu(shell("cat; echo end"));
  EXPECT_EQ(noInput.out, "end\n");
}

TEST(RunKesuTest, DoesNotWaitForAGrandchildHoldingTheOutput) {
  // The background sleep inherits the output pipe and the shell prints its process number. A
  // runner that waited for the end of the output would hang for 30 seconds after the shell had
  // gone.
  RunResult r = RunKesu(shell("sleep 30 & echo $!"));
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.timedOut);
  kill(std::stoi(r.out), SIGKILL);  // the orphan is ours to stop
}

TEST(RunKesuTest, KillsAndFailsOnTimeout) {
  // With exec, sleep takes over the shell's process, so the kill hits it directly and leaves no
  // child behind.
  RunOptions options = shell("exec sleep 30");
  options.timeout = 200ms;
  RunResult r;
  // RunKesu itself records a test failure on a timeout. The macro catches that failure and
  // requires its text, while r still receives the result.
  EXPECT_NONFATAL_FAILURE(r = RunKesu(options), "killed after 200 ms");
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // A process ended by a signal has no exit status, which is shown as -1 beside the signal number.
  EXPECT_EQ(r.status, -1);
}

TEST(KesuProcessTest, ReadsLinesAndDeliversSignals) {
  // The trap is set before "ready" is printed, so once that line is read the signal cannot arrive
  // too early. The sleeps are short because the shell runs a trap only after its current
  // foreground command has ended.
  KesuProcess child(shell("trap 'printf interrupted; exit 4' INT; echo ready; while :; do sleep 0.05; done"));
  EXPECT_EQ(child.ReadLine(10s), "ready");
  child.Signal(SIGINT);
  RunResult r = child.Wait(10s);
  EXPECT_EQ(r.status, 4);
  // Wait returns the whole output, including the line ReadLine already took. ReadLine keeps its
  // own place and can still deliver the rest after the child has ended.
  EXPECT_EQ(r.out, "ready\ninterrupted");
  EXPECT_EQ(child.ReadLine(1s), "interrupted");  // an unterminated last line still counts
  EXPECT_EQ(child.ReadLine(1s), std::nullopt);

  // No trap is set here, so the default action ends the process and Wait has to report the signal.
  KesuProcess stopped(shell("echo up; exec sleep 30"));
  EXPECT_EQ(stopped.ReadLine(10s), "up");
  stopped.Signal(SIGTERM);
  EXPECT_EQ(stopped.Wait(10s).signal, SIGTERM);
}

TEST(TempHomeTest, WritesALoggedInProfileAndReadsItBack) {
  TempHome home;
  EXPECT_FALSE(home.ConfigExists());
  EXPECT_EQ(home.ConfigValue("environment"), std::nullopt);

  LoggedInProfile profile;
  profile.environment = "development";
  profile.serverUrl = "https://127.0.0.1:1";
  // The colon followed by a space would be read as a mapping in plain YAML, so the value comes
  // back whole only if it is written quoted.
  profile.userId = "auth0|a: b";
  profile.environmentService = "https://127.0.0.1:2";
  profile.logBrokers = {{"development", "tls://127.0.0.1:3"}};
  home.WriteLoggedIn(profile);

  EXPECT_EQ(home.ConfigValue("environment"), "development");
  // A dot in the key steps into a nested mapping, here the one named after the environment.
  EXPECT_EQ(home.ConfigValue("development.serverurl"), "https://127.0.0.1:1");
  EXPECT_EQ(home.ConfigValue("development.userid"), "auth0|a: b");
  // The key is present with an empty text, which differs from a missing key, for which ConfigValue
  // gives no value.
  EXPECT_EQ(home.ConfigValue("development.deviceid"), "");
  EXPECT_EQ(home.ConfigValue("environmentservice"), "https://127.0.0.1:2");
  EXPECT_EQ(home.ConfigValue("logbrokers.development"), "tls://127.0.0.1:3");
  // The expiry is in Unix seconds and has to lie in the future, or the profile would count as
  // logged out.
  EXPECT_GT(std::stoll(home.ConfigValue("development.accesstokenexpiry").value()), std::time(nullptr));
  EXPECT_EQ(home.ConfigValue("Development.serverurl"), std::nullopt);  // keys compare exactly
  EXPECT_EQ(home.ConfigValue("development"), std::nullopt);            // a mapping is not a value
  // A key added to the written profile changes this count, so the number has to move with it.
  EXPECT_EQ(home.ConfigKeys("development").size(), 16u);
  // An empty name lists the top-level keys, in the order in which they stand in the file.
  EXPECT_EQ(home.ConfigKeys(""),
            (std::vector<std::string>{"environment", "development", "environmentservice", "logbrokers"}));

  // A file that does not parse reads as having no values, and the lookup does not throw.
  home.WriteConfig("environment: [unclosed\n");
  EXPECT_EQ(home.ConfigValue("environment"), std::nullopt);
}

TEST(TempHomeTest, RemovesItselfEvenWithReadOnlyDirectories) {
  std::filesystem::path path;
  {
    TempHome home;
    // The path is copied because home is gone by the time it is checked.
    path = home.Path();
    home.WriteFile(".kesu/image/blob", "x");
    // Without write permission on a directory its entries cannot be deleted by an ordinary user,
    // so the clean-up has to restore the permission before removing the tree.
    std::filesystem::permissions(path / ".kesu",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The fixture end to end with the real program.
class HarnessHubTest : public HubTest {};

TEST_F(HarnessHubTest, ProgramSeesTheLoggedInProfile) {
  RunResult r = Run({"show", "config"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  // The checks below pick lines by position, so the count is asserted first; it also keeps the
  // indexes in range.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "Environment: production");
  EXPECT_EQ(lines[3], "Environment Endpoint: " + hub.Url());
  EXPECT_EQ(lines[5], "Tenant ID: " + profile.tenantId);
  // Showing the configuration must work from the local files alone, without a call to the hub.
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(HarnessHubTest, FailsTheTestOnUnscriptedRequests) {
  get(hub, "GET", "/api/nothing");
  // TearDown is called by hand so that the macro can catch the failure it records for the
  // unscripted request.
  EXPECT_NONFATAL_FAILURE(TearDown(), "GET /api/nothing");
  // The framework runs TearDown once more after this body. Setting the flag keeps that second run
  // from failing the test, and it must come after the check above, which needs the failure.
  allowUnscripted = true;
}

}  // namespace
}  // namespace kesu::test
