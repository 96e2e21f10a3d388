// The transport against a local TLS peer that records requests as sent.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "net/archive.hpp"
#include "net/http.hpp"
#include "net/loader.hpp"
#include "net/log_stream.hpp"
#include "net/module/status_line.hpp"
#include "net/module/transport.hpp"
#include "support/fake_hub.hpp"
#include "support/run.hpp"

namespace kesu::net {
namespace {

using module::MaxAnswerBytes;
using module::ParseStatusLine;
using module::StatusLine;

using test::FakeHub;
using test::HeaderList;
using test::Reply;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// {"answer":"decoded"} compressed.
const std::string kGzipAnswer(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xcc\x2b\x2e\x4f\x2d\x52\xb2\x52\x4a\x49\x4d\xce\x4f\x49"
    "\x4d\x51\xaa\x05\x00\xa4\xee\xa5\x2a\x14\x00\x00\x00",
    40);
// The same JSON text for the deflate case. The length is given, as above, because the data holds a
// zero byte, where a string built from the bare pointer would end.
const std::string kDeflateAnswer(
    "\x78\x9c\xab\x56\x4a\xcc\x2b\x2e\x4f\x2d\x52\xb2\x52\x4a\x49\x4d\xce\x4f\x49\x4d\x51\xaa\x05\x00\x4a\xa9\x07\x13",
    28);

// Fills only the plain fields. Tests that need a source, a progress callback or a body sink set
// them on the returned request before sending it.
HttpRequest makeRequest(std::string method, std::string url, Headers headers = {}, std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// Sets a variable for one scope and puts back what was there.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable changes, since the pointer from
  // getenv may not outlive the setenv that follows. A null value removes the variable for the
  // scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was not set before is removed again, not left empty. Two guards on the same
  // variable in one scope unwind in reverse order, so the outermost value comes back last.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of some other scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  // Empty means the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

// A plain HTTP peer on 127.0.0.1 for one connection: reads the request's
// head, then writes `head` and after it `piece` every `every` until stopped,
// never ending; each write is its own packet. For answers that trickle.
class TricklingPeer {
 public:
  // Binding and listening are done before the thread starts, so a client may connect as soon as
  // the constructor returns: the kernel queues the connection until accept runs.
  TricklingPeer(std::string head, std::string piece, std::chrono::milliseconds every)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below then writes the
    // chosen port into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
    // The thread owns the strings it sends but reaches listener_ and stop_ through this, so the
    // object must stay in place until the thread is joined.
    thread_ = std::thread([this, head = std::move(head), piece = std::move(piece), every] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      // Reached when the object is destroyed before any client has connected.
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends a request head. A read may deliver any part of the
      // head, so the search runs over all that has been gathered so far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(peer, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // Turns off the joining of small writes, so that each piece leaves at once as its own
      // packet.
      const int one = 1;
      ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // MSG_NOSIGNAL turns a client that has hung up into a failed send, which ends the loop;
      // otherwise SIGPIPE would end the test process.
      bool open = ::send(peer, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
      while (open && !stop_) {
        // stop_ is looked at only between pieces, so destroying the peer can take about one
        // interval.
        std::this_thread::sleep_for(every);
        open = ::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) >= 0;
      }
      ::close(peer);
    });
  }
  // The order matters. The flag ends the sending loop, the shutdown wakes a thread still waiting
  // in accept, and the descriptor is closed only after the join, so its number cannot be reused
  // while the thread may still use it.
  ~TricklingPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  TricklingPeer(const TricklingPeer&) = delete;
  TricklingPeer& operator=(const TricklingPeer&) = delete;

  // The path only gives the request a realistic look; the peer answers the same whatever is asked.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/devices"; }

 private:
  int listener_;
  int port_ = 0;
  // Written by the destroying thread while the peer's thread reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so every test has its own hub with an empty
// request list. SetUp points SSL_CERT_FILE at that hub's CA file, without which the TLS connection
// would be refused.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1); }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  std::string Host() const { return hub.Host(); }

  FakeHub hub;
};

// The method keeps its mixed case on the wire. Comparing the whole header list, in order, also
// catches any header the transport might add by itself, such as User-Agent or Accept.
TEST_F(TransportTest, SendsMethodTextAndOnlyTheGivenHeaders) {
  hub.On("Delete", "/api/groups/g1", Reply{200, "{}"});
  auto answer = Send(makeRequest("Delete", hub.Url() + "/api/groups/g1",
                                 {{"Cache-Control", "no-cache"}, {"Authorization", "Bearer tok"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->statusLine, "200 OK");
  EXPECT_EQ(answer->body, "{}");

  auto requests = hub.Requests();
  // Stops the test here if nothing arrived, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "Delete");
  EXPECT_EQ(requests[0].target, "/api/groups/g1");
  EXPECT_EQ(requests[0].headers,
            (HeaderList{{"Host", Host()}, {"Cache-Control", "no-cache"}, {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(TransportTest, LargeBodyGoesOutAsGivenWithoutExpect) {
  hub.On("Patch", "/api/devices/d1", Reply{200, "{}"});
  // 2097155 bytes, with a zero byte near the start and 0xff at the end, so a body handled as a C
  // string or as text would arrive shortened or changed.
  std::string body(2 * 1024 * 1024 + 3, 'x');
  body[7] = '\0';
  body[body.size() - 1] = '\xff';
  auto answer = Send(makeRequest("Patch", hub.Url() + "/api/devices/d1", {{"Content-Type", "application/json"}}, body));
  ASSERT_TRUE(answer) << answer.error();

  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "Patch");
  // The exact list doubles as the check that no Expect header was sent.
  EXPECT_EQ(requests[0].headers, (HeaderList{{"Host", Host()},
                                             {"Content-Type", "application/json"},
                                             {"Content-Length", std::to_string(body.size())}}));
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 2 MiB each.
  EXPECT_TRUE(requests[0].body == body);
}

// The explicit zero length tells the server that no body follows. No Content-Type is made up for
// the missing body either.
TEST_F(TransportTest, EmptyPostStillSendsAZeroLength) {
  hub.On("POST", "/api/x", Reply{201, ""});
  auto answer = Send(makeRequest("POST", hub.Url() + "/api/x"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->statusLine, "201 Created");
  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers, (HeaderList{{"Host", Host()}, {"Content-Length", "0"}}));
}

TEST_F(TransportTest, StreamsBodyFromSourceAndReportsProgress) {
  hub.On("POST", "/api/upload", Reply{200, "ok", {{"Content-Type", "text/plain"}}});
  constexpr uint64_t kLength = 300000;
  uint64_t produced = 0;
  std::string expected;
  // Each byte depends on its position, a to z over and over, so a piece that is lost, repeated or
  // out of order shows up in the final comparison. The last byte, at index 299999, is 'l' (299999
  // % 26 = 11).
  for (uint64_t i = 0; i < kLength; ++i) expected += static_cast<char>('a' + i % 26);

  uint64_t lastSent = 0, lastTotal = 0;
  HttpRequest request =
      makeRequest("POST", hub.Url() + "/api/upload", {{"Content-Type", "multipart/form-data; boundary=b"}});
  // The source hands out as much as fits the buffer and continues from produced on the next call;
  // once all 300000 bytes are out it returns 0. It captures locals by reference, which works
  // because Send returns before they go away.
  request.source = BodySource{kLength, [&](char* buffer, size_t size) {
                                size_t n = std::min<uint64_t>(size, kLength - produced);
                                for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (produced + i) % 26);
                                produced += n;
                                return n;
                              }};
  // The sent count may repeat between calls but must not fall. The checks after Send require the
  // last report to show both numbers at the full length.
  request.progress = [&](uint64_t sent, uint64_t total) {
    EXPECT_GE(sent, lastSent);
    lastSent = sent;
    lastTotal = total;
  };
  auto answer = Send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "ok");
  EXPECT_EQ(lastSent, kLength);
  EXPECT_EQ(lastTotal, kLength);

  auto requests = hub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(kLength));
  EXPECT_EQ(requests[0].HeaderCount("Expect"), 0u);
  // The length is known beforehand, so the body goes out under a Content-Length and not in chunks.
  EXPECT_FALSE(requests[0].chunked);
  EXPECT_TRUE(requests[0].body == expected);
}

// The answer arrives decoded although the caller wrote the Accept-Encoding header. That header
// must reach the hub once and unchanged, not replaced or doubled by one of the transport's own.
TEST_F(TransportTest, DecodesCompressedAnswersKeepingOurAcceptEncoding) {
  const std::pair<std::string, std::string> encodings[] = {{"gzip", kGzipAnswer}, {"deflate", kDeflateAnswer}};
  for (const auto& [encoding, bytes] : encodings) {
    hub.On("GET", "/api/" + encoding, Reply{200, bytes, {{"Content-Encoding", encoding}}});
    auto answer = Send(makeRequest("GET", hub.Url() + "/api/" + encoding, {{"Accept-Encoding", "gzip, deflate, br"}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, R"({"answer":"decoded"})") << encoding;
    EXPECT_FALSE(answer->bodyError);
  }
  for (const auto& request : hub.Requests()) {
    EXPECT_EQ(request.Header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 1u);
  }
}

// The bound applies to the body as decoded, so a small compressed answer
// cannot grow past it either; an answer over it is one whose body could not
// be read whole.
TEST_F(TransportTest, AnswersAreBoundedInDecodedSize) {
  const std::string plain(100, 'x');
  hub.On("GET", "/api/plain", Reply{200, plain});
  hub.On("GET", "/api/gzip", Reply{200, kGzipAnswer, {{"Content-Encoding", "gzip"}}});
  struct Case {
    const char* path;
    const char* limit;
    bool fits;
  };
  // The limit itself still fits: 100 bytes pass at 100 and fail at 99. The compressed answer is 40
  // bytes on the wire and 20 decoded, so passing at 20 shows that the decoded size is what counts.
  const Case cases[] = {{"/api/plain", "100", true},
                        {"/api/plain", "99", false},
                        {"/api/gzip", "20", true},
                        {"/api/gzip", "19", false},
                        {"/api/plain", "1", false}};
  for (const auto& c : cases) {
    // Changing the variable between requests works because the limit is read again for each one.
    setenv("KESU_MAX_ANSWER_BYTES", c.limit, 1);
    auto answer = Send(makeRequest("GET", hub.Url() + c.path, {{"Accept-Encoding", "gzip"}}));
    // Going over the limit does not turn the answer into an error: the status is still there, and
    // bodyError tells that the body is not whole. Callers have to look at both.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->bodyError.has_value(), !c.fits) << c.path << " " << c.limit;
    if (!c.fits) {
      EXPECT_EQ(*answer->bodyError, kAnswerTooLargeError);
      // What is kept of an oversized body must itself stay within the limit.
      EXPECT_LE(answer->body.size(), std::stoull(c.limit));
    }
  }
  unsetenv("KESU_MAX_ANSWER_BYTES");
}

TEST(MaxAnswerBytes, OneGibibyteUnlessAPositiveCountIsGiven) {
  // The text has to be a positive number as a whole. 1k is not read as 1, and a count too large
  // for 64 bits falls back to the default and not to the largest value.
  const std::pair<const char*, uint64_t> cases[] = {{"2048", 2048},
                                                    {"0", kDefaultMaxAnswerBytes},
                                                    {"-5", kDefaultMaxAnswerBytes},
                                                    {"1k", kDefaultMaxAnswerBytes},
                                                    {"", kDefaultMaxAnswerBytes},
                                                    {"99999999999999999999999", kDefaultMaxAnswerBytes}};
  for (const auto& [text, expected] : cases) {
    setenv("KESU_MAX_ANSWER_BYTES", text, 1);
    EXPECT_EQ(MaxAnswerBytes(), expected) << text;
  }
  unsetenv("KESU_MAX_ANSWER_BYTES");
  // Spelled out as 2 to the 30th, 1073741824, so that a change of the default constant is noticed
  // here.
  EXPECT_EQ(MaxAnswerBytes(), uint64_t{1} << 30);
}

// A 404 is still an answer, with its body and headers, and not a transport error. The query
// travels in the target, though the hub's route is registered without it.
TEST_F(TransportTest, AnswerKeepsStatusLineHeadersAndBody) {
  hub.On("GET", "/api/devices/x", Reply{404, R"({"error":"no such device"})", {{"X-Trace", "t1"}}});
  auto answer = Send(makeRequest("GET", hub.Url() + "/api/devices/x?verbose=1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->statusLine, "404 Not Found");
  EXPECT_EQ(answer->body, R"({"error":"no such device"})");
  EXPECT_THAT(answer->headers, ::testing::Contains(std::pair<std::string, std::string>{"X-Trace", "t1"}));
  EXPECT_EQ(hub.Requests().at(0).target, "/api/devices/x?verbose=1");
}

// A body sink gets the body as it arrives, decoded, and the answer keeps none
// of it; a body cut short still marks the answer.
TEST_F(TransportTest, BodySinkTakesTheBodyInPieces) {
  const std::string large(3 << 20, 'z');
  hub.On("GET", "/api/large", Reply{200, large});
  hub.On("GET", "/api/gzip", Reply{200, kGzipAnswer, {{"Content-Encoding", "gzip"}}});
  // Announces 100 bytes but sends 3, so the connection ends with 97 bytes still owed.
  hub.On("GET", "/api/short", Reply{200, "[1,", {{"Content-Length", "100"}}});
  struct Case {
    std::string path;
    std::string expected;
    bool cutShort;
  };
  for (const Case& c : {Case{"/api/large", large, false}, Case{"/api/gzip", R"({"answer":"decoded"})", false},
                        Case{"/api/short", "[1,", true}}) {
    std::string received;
    int pieces = 0;
    HttpRequest request = makeRequest("GET", hub.Url() + c.path, {{"Accept-Encoding", "gzip"}});
    // The piece is only a view, so the test copies it into its own string.
    request.bodySink = [&](std::string_view piece) {
      received.append(piece);
      ++pieces;
    };
    auto answer = Send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.empty()) << c.path;
    EXPECT_TRUE(received == c.expected) << c.path << ": " << received.size() << " bytes";
    // The sink has already been given the bytes before the cut, so only bodyError, after Send
    // returns, tells the caller that they are not the whole body.
    EXPECT_EQ(answer->bodyError.has_value(), c.cutShort) << c.path;
    if (c.path == "/api/large") {
      EXPECT_GT(pieces, 1);
    }
  }
}

// The path goes out as built: dot segments are not resolved, so a value
// placed in a path can never step to another endpoint.
TEST_F(TransportTest, PathIsSentAsBuilt) {
  // The last path has its dots percent-encoded; these must be neither decoded nor resolved.
  for (const std::string path : {"/api/devices/../x", "/api/./devices/.", "/api/groups/%2E%2E/devices"}) {
    hub.On("GET", path, Reply{200, "{}"});
    auto answer = Send(makeRequest("GET", hub.Url() + path));
    ASSERT_TRUE(answer) << answer.error();
    // The hub gathers requests over the whole loop, so the newest one is at the back.
    EXPECT_EQ(hub.Requests().back().target, path);
  }
}

// Takes back what SetUp did, leaving the hub's CA unknown. The handshake must then fail before any
// request, with its headers, reaches the hub.
TEST_F(TransportTest, CertificatesAreChecked) {
  unsetenv("SSL_CERT_FILE");
  auto answer = Send(makeRequest("GET", hub.Url() + "/api/devices"));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("certificate"));
  EXPECT_TRUE(hub.Requests().empty());
}

TEST(ParseStatusLine, KeepsTheReasonAsSentAndFillsItInForHttp2) {
  // HTTP/1.x keeps the reason exactly as sent, even Ok, and an empty one leaves the bare code with
  // no trailing space. HTTP/2 and HTTP/3 carry no reason, so the usual one is filled in from the
  // code; 599 has none and stays a bare number.
  const std::tuple<std::string, long, std::string> cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 200 Ok\r\n", 200, "200 Ok"},
      {"HTTP/1.1 418 I'm a teapot\r\n", 418, "418 I'm a teapot"},
      {"HTTP/1.0 201 \r\n", 201, "201"},
      {"HTTP/2 404 \r\n", 404, "404 Not Found"},
      {"HTTP/2 201\r\n", 201, "201 Created"},
      {"HTTP/3 503 \r\n", 503, "503 Service Unavailable"},
      {"HTTP/2 599 \r\n", 599, "599"},
  };
  for (const auto& [line, code, text] : cases) {
    const StatusLine status = ParseStatusLine(line);
    EXPECT_EQ(status.code, code) << line;
    EXPECT_EQ(status.text, text) << line;
  }
}

TEST(TransportErrors, NoAnswerAndUnformedRequests) {
  auto refused = Send(makeRequest("GET", "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("connect"));
  // A well-formed URL that cannot be reached must not carry the invalid-URL prefix, so callers can
  // tell the two kinds of failure apart by it.
  EXPECT_THAT(refused.error(), ::testing::Not(StartsWith(std::string(kInvalidUrlPrefix))));

  // A space in the host, no scheme or host at all, and an IPv6 bracket that is never closed.
  for (const std::string url : {"https://exa mple.com/api", "/api/devices", "https://[::1/api"}) {
    auto invalid = Send(makeRequest("GET", url));
    ASSERT_FALSE(invalid) << url;
    EXPECT_THAT(invalid.error(), StartsWith(std::string(kInvalidUrlPrefix))) << url;
  }

  // A stored value cannot smuggle in a header of its own.
  auto injected = Send(makeRequest("GET", "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api",
                                   {{"Authorization", "Bearer x\r\nX-Evil: 1"}}));
  ASSERT_FALSE(injected);
  // The message names the header but leaves out its value, which may be a credential.
  EXPECT_EQ(injected.error(), "invalid header field value for \"Authorization\"");

  // Only HTTP and HTTPS are spoken, whatever the URL says.
  auto file = Send(makeRequest("GET", "file:///etc/hostname"));
  ASSERT_FALSE(file);
}

// A module that cannot be loaded is an error value of every network call, the
// same each time, never the end of the process. Run in a fresh process: this
// one's module is loaded already.
TEST(ModuleLoad, FailureIsTheErrorOfEveryCall) {
  // The threadsafe style runs the test binary anew for the child. The other style, a plain fork,
  // would inherit a module that is already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 whether or not the errors agree, so the verdict travels in its stderr:
  // the text "differs" does not match and fails the test.
  EXPECT_EXIT(
      {
        UseModuleFile("/nonexistent/kesu-net.so");
        const std::string expected =
            "cannot load the network module /nonexistent/kesu-net.so: cannot open shared object file: No such file "
            "or directory";
        const auto loaded = LoadModule();
        const auto sent = Send(makeRequest("GET", "http://127.0.0.1:9/api"));
        const auto zipped = zipDirectory("/tmp", "/nonexistent/a.zip");
        const auto stream = ConnectLogStream("nats://127.0.0.1:9", "t", {});
        const bool same = !loaded && loaded.error() == expected && !sent && sent.error() == expected && !zipped &&
                          zipped.error() == expected && !stream && stream.error() == expected;
        std::fprintf(stderr, "%s\n", same ? "same error" : "differs");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "same error");
}

TEST(TransportFailures, NameTheRequestAndTheCauseInPlainWords) {
  FakeHub hub;
  // Presents a certificate for another host name.
  FakeHub otherName(FakeHub::Identity::OtherName);
  hub.On("POST", "/api/auth/token", Reply{200, "late", {}, std::chrono::seconds(30)});  // never in time
  // Kept in a local because the table below holds only a pointer into it.
  const std::string ca = hub.CaFile().string();
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api/devices";
  struct Case {
    const char* name;
    std::string method, url;
    const char* caFile;  // SSL_CERT_FILE; nullptr: the system's roots, which do not know the test CA
    std::string expected;
  };
  // Messages write the method with one capital, so GET appears as Get and POST as Post. The
  // wrong-name case is given the CA file, so the chain is accepted and only the name is left to
  // fail.
  const Case cases[] = {
      {"refused", "GET", refused, nullptr, "Get \"" + refused + "\": connection refused"},
      {"untrusted", "GET", hub.Url() + "/api/devices", nullptr,
       "Get \"" + hub.Url() +
           "/api/devices\": certificate not trusted (set SSL_CERT_FILE to a PEM bundle to trust a private "
           "certificate authority)"},
      {"wrong host name", "Delete", otherName.Url() + "/api/devices/d1", ca.c_str(),
       "Delete \"" + otherName.Url() + "/api/devices/d1\": host name does not match the certificate"},
      {"stalled", "POST", hub.Url() + "/api/auth/token", ca.c_str(),
       "Post \"" + hub.Url() + "/api/auth/token\": no answer for 1 s"},
  };
  // One second is far below the 30 the token answer takes, so that case ends by the stall bound.
  ScopedEnv stall("KESU_STALL_SECONDS", "1");
  for (const auto& c : cases) {
    ScopedEnv trust("SSL_CERT_FILE", c.caFile);
    auto answer = Send(makeRequest(c.method, c.url));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.expected) << c.name;
  }
  // A name mismatch ends the connection before the request is sent.
  EXPECT_TRUE(otherName.Requests().empty());
  EXPECT_EQ(hub.Requests().size(), 1u);  // only the stalled one got through
}

// A proxy that cannot be reached is named, not taken for the hub.
TEST(TransportFailures, AProxyThatRefusesIsNamed) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(test::ClosedPort());
  const std::string hub = "https://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api/devices";
  ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
  ScopedEnv https("HTTPS_PROXY", proxy.c_str());
  auto answer = Send(makeRequest("GET", hub));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get \"" + hub + "\": proxy " + proxy + ": connection refused");
  // A host the proxy is not used for fails as itself.
  ScopedEnv bypass("no_proxy", "example.com, 127.0.0.1");
  answer = Send(makeRequest("GET", hub));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get \"" + hub + "\": connection refused");
}

TEST_F(TransportTest, StallBoundCanBeTurnedOffAndSparesUploadsThatAreSending) {
  hub.On("GET", "/api/slow", Reply{200, "slow", {}, std::chrono::milliseconds(1500)});
  {
    // Zero means no bound, so an answer that is silent for 1.5 s still arrives. The inner scope
    // puts the variable back before the next bound is set.
    ScopedEnv off("KESU_STALL_SECONDS", "0");
    auto answer = Send(makeRequest("GET", hub.Url() + "/api/slow"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "slow");
  }

  // 8 pieces 250 ms apart: 2 s of uploading against a bound of 1 s.
  ScopedEnv stall("KESU_STALL_SECONDS", "1");
  hub.On("POST", "/api/upload", Reply{200, "stored"});
  // 800 bytes over 2 s is about 400 a second, less than the 1024 asked of an answer, so a slow
  // upload is not judged by that measure.
  constexpr size_t kPieces = 8, kPieceSize = 100;
  size_t sentPieces = 0;
  HttpRequest request = makeRequest("POST", hub.Url() + "/api/upload", {{"Content-Type", "application/zip"}});
  // Gives out whole pieces only, and 0 once all eight are sent. The sleep sits in the source, so
  // the upload waits on the sender and not on the hub.
  request.source = BodySource{kPieces * kPieceSize, [&](char* buffer, size_t size) -> size_t {
                                if (sentPieces == kPieces || size < kPieceSize) return 0;
                                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                                std::fill_n(buffer, kPieceSize, 'z');
                                ++sentPieces;
                                return kPieceSize;
                              }};
  auto answer = Send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "stored");
  EXPECT_EQ(hub.Requests().back().body, std::string(kPieces * kPieceSize, 'z'));
}

// A hub that keeps sending, but a few bytes at a time, is given up after one
// window of the stall bound as too slow; bytes of a header line not yet
// ended count as traffic, so such a hub is not called silent.
TEST(TransportStall, AnAnswerThatTricklesIsGivenUp) {
  ScopedEnv stall("KESU_STALL_SECONDS", "1");
  struct Case {
    const char* name;
    std::string head;
    bool answered;  // the status line had come: an answer whose body is cut short
  };
  const Case cases[] = {
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", true},
      {"a header line", "HTTP/1.1 200 OK\r\nX-Padding: ", true},
  };
  for (const auto& c : cases) {
    // One byte every 200 ms is about 5 a second, so the connection is never silent for a full
    // second and yet stays far below 1024 bytes.
    TricklingPeer peer(c.head, "a", std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    auto answer = Send(makeRequest("GET", peer.Url()));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string cause = "answer too slow (fewer than 1024 bytes in 1 s)";
    if (c.answered) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(answer->bodyError.value_or("whole"), cause) << c.name;
    }
    // At this pace the announced 100000 bytes would take over five hours, so only the bound can
    // end the request this soon.
    EXPECT_LT(took, std::chrono::seconds(4)) << c.name;
  }
  // Before its status line has ended there is no answer: the failure names it.
  TricklingPeer peer("HTTP/1.1 2", "0", std::chrono::milliseconds(200));
  auto answer = Send(makeRequest("GET", peer.Url()));
  // The peer goes on adding zeros to the status code, so no complete status line ever arrives and
  // Send has no answer to return.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Get \"" + peer.Url() + "\": answer too slow (fewer than 1024 bytes in 1 s)");
}

// An answer announced larger than the bound is refused from its head, without
// waiting for a body (this one never comes).
TEST(TransportBounds, AnOverLimitContentLengthIsRefusedFromTheHead) {
  ScopedEnv limit("KESU_MAX_ANSWER_BYTES", "1000");
  // Set well above the 2 s allowed below, so that a quick end can only come from the length check.
  ScopedEnv stall("KESU_STALL_SECONDS", "20");
  // 1001 is one byte over the limit. Sending an empty piece puts nothing on the wire, so the peer
  // just holds the connection open after its head.
  TricklingPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", "", std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  auto answer = Send(makeRequest("GET", peer.Url()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->bodyError.value_or("whole"), kAnswerTooLargeError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(TransportTest, TraceShowsEachRequestAndItsHeadsButNoSecret) {
  // Each secret contains the word SECRET, so a single search of the trace covers the query, the
  // headers and both bodies.
  hub.On("POST", "/api/auth/token",
         Reply{200,
               "hub-token-SECRET",
               {{"Set-Cookie", "session=cookie-SECRET"},
                {"X-Request-Id", "r1"},
                {"X-Device-Psk", "psk-SECRET"},
                {"Location", "https://hub/next?access_token=location-SECRET&page=2"}}});
  const std::string url = hub.Url() + "/api/auth/token?access_token=query-SECRET&tenant=t1";
  const std::string shown = hub.Url() + "/api/auth/token?access_token=[redacted]&tenant=t1";
  // The groups are the address as shown, the bytes sent and the bytes received; the time varies
  // from run to run and is only matched.
  const std::regex endLine("\\* POST (.*) -> 200 OK \\(\\d+ ms, (\\d+) bytes sent, (\\d+) bytes received\\)");
  const std::string body = R"({"id_token":"body-SECRET"})";

  for (const char* level : {"1", "2"}) {
    ScopedEnv debug("KESU_DEBUG", level);
    ::testing::internal::CaptureStderr();
    auto answer = Send(makeRequest("POST", url,
                                   {{"Authorization", "Bearer bearer-SECRET"},
                                    {"Cookie", "c=cookie-SECRET"},
                                    {"Content-Type", "application/json"}},
                                   body));
    // Fetched before the first ASSERT, because a failed one returns from the test and would leave
    // stderr captured.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "hub-token-SECRET");  // tracing changes nothing the caller sees

    EXPECT_THAT(err, Not(HasSubstr("SECRET"))) << level;
    const auto lines = test::Lines(err);
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_EQ(lines.front(), "* POST " + shown);
    std::smatch end;
    ASSERT_TRUE(std::regex_match(lines.back(), end, endLine)) << lines.back();
    EXPECT_EQ(end[1], shown);
    EXPECT_GT(std::stoul(end[2]), body.size());  // the head and the body
    EXPECT_GT(std::stoul(end[3]), std::string("hub-token-SECRET").size());
    // Level 1 gives just the opening and closing lines; level 2 puts the heads between them, with
    // > for what was sent and < for what was received.
    if (std::string(level) == "1") {
      EXPECT_EQ(lines.size(), 2u) << err;
    } else {
      for (const std::string line :
           {"> POST /api/auth/token?access_token=[redacted]&tenant=t1 HTTP/1.1", "> Authorization: [redacted]",
            "> Cookie: [redacted]", "> Content-Type: application/json", "< HTTP/1.1 200 OK", "< Set-Cookie: [redacted]",
            "< X-Request-Id: r1", "< X-Device-Psk: [redacted]",
            "< Location: https://hub/next?access_token=[redacted]&page=2"}) {
        EXPECT_THAT(lines, Contains(line)) << err;
      }
    }
  }

  ScopedEnv debug("KESU_DEBUG", "1");
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/api/devices";
  ::testing::internal::CaptureStderr();
  // With no status to show, the closing line gives the cause in its place, and both byte counts
  // are 0 because no connection was made.
  EXPECT_FALSE(Send(makeRequest("GET", refused)));
  const auto lines = test::Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  // MatchesRegex has to match the whole line and uses GoogleTest's own syntax, hence [0-9] here
  // where the std::regex above has a shorthand.
  EXPECT_THAT(lines[1],
              ::testing::MatchesRegex("\\* GET " + refused +
                                      " -> connection refused \\([0-9]+ ms, 0 bytes sent, 0 bytes received\\)"));
}

}  // namespace
}  // namespace kesu::net
