// A scripted HTTPS peer on 127.0.0.1 standing in for the hub, the
// environment-details service and the identity provider (they are only more
// paths). It accepts any method text, records every request in arrival order
// exactly as sent, and answers from the script. Unscripted requests are
// recorded and answered with status 599 and the body "unscripted request".
//
//   FakeHub hub;
//   hub.On("GET", "/api/devices", Reply{200, R"([{"id":"d1"}])"});
//   hub.On("POST", "/oauth/token", {Reply{403, pending}, Reply{200, token}});
//   ... run the program with serverurl = hub.Url(), SSL_CERT_FILE = hub.CaFile()
//   EXPECT_EQ(hub.Requests()[0].method, "Delete");
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/http_message.hpp"

namespace kesu::test {

// Computes a reply from the request (runs on the server's thread).
using Responder = std::function<Reply(const RecordedRequest&)>;

class FakeHub {
 public:
  // Which TestCa certificate the hub presents.
  enum class Identity { Localhost, OtherName };

  // Listens on a free port of 127.0.0.1 with the TestCa server certificate
  // (or, for OtherName, one that names another host).
  explicit FakeHub(Identity identity = Identity::Localhost);
  // Stops serving; requests still waiting on a delay are dropped.
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // Scripts the answer to `method` (compared exactly, letter case included)
  // on `pattern`, which is one of:
  //   "/api/devices"          the path, whatever the query
  //   "/api/devices?name=x"   the path with exactly this raw query
  //   "/api/registry/*"       any target that starts with the text before "*"
  // An exact target beats a path, a path beats a prefix, a longer prefix a
  // shorter one. Scripting the same method and pattern again replaces it.
  void On(const std::string& method, const std::string& pattern, Reply reply);
  // Replies in turn for repeated calls; the last one repeats (polling).
  void On(const std::string& method, const std::string& pattern, std::vector<Reply> replies);
  void On(const std::string& method, const std::string& pattern, Responder responder);

  // Serves further requests on a connection instead of closing it after one
  // (replies then carry "Connection: keep-alive"), as a hub behind a proxy
  // that keeps connections does. Call before the first request.
  void KeepConnectionsOpen();
  // Connections accepted so far.
  size_t Connections() const;
  // The most requests that were being answered at the same moment.
  size_t MostAnsweredAtOnce() const;

  // Every request received so far, in order.
  std::vector<RecordedRequest> Requests() const;
  // The requests that no script matched.
  std::vector<RecordedRequest> Unscripted() const;
  // Waits until at least `count` requests arrived; false on timeout.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until every connection has been served to its end (its reply
  // given back, its socket closed); false on timeout.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

  std::string Url() const;   // "https://127.0.0.1:PORT"
  std::string Host() const;  // "127.0.0.1:PORT" (an authdomain value)
  int Port() const;
  // The CA that signed this server's certificate (for SSL_CERT_FILE).
  std::filesystem::path CaFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kesu::test
