// A small TLS server of our own on OpenSSL rather than an HTTP library's
// server: library servers refuse method texts outside the standard set
// ("Delete", "Patch" are answered 400 before any handler runs), keep headers
// in a sorted map, and parse multipart bodies themselves, while the tests
// need every request exactly as sent.
//
// One thread accepts connections; each connection gets a thread that reads
// one request, records it, answers and closes (or, once asked to keep
// connections, reads the next request on it). Stopping shuts down every
// open socket so blocked reads return, then joins all threads.

#include "support/fake_hub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/test_ca.hpp"

namespace kesu::test {
namespace {

// Beats compares these numbers with >, so renumbering or inserting a kind changes which route
// answers. A request for /api/devices?name=x that fits all three kinds goes to Target (2), then
// Path (1), then Prefix (0).
enum class MatchKind { Prefix = 0, Path = 1, Target = 2 };  // ordered by precedence

struct Route {
  std::string method;
  std::string pattern;  // without the trailing "*" of a prefix
  MatchKind kind;
  std::vector<Reply> replies;
  size_t next = 0;
  Responder responder;

  // The method is compared letter for letter. Target and Prefix look at the request target with
  // its query, Path at the path alone, so a prefix may reach into the query while a path route
  // ignores it.
  bool Matches(const RecordedRequest& request) const {
    if (request.method != method) return false;
    switch (kind) {
      case MatchKind::Target:
        return request.target == pattern;
      case MatchKind::Path:
        return request.Path() == pattern;
      case MatchKind::Prefix:
        return request.target.starts_with(pattern);
    }
    return false;
  }
  bool Beats(const Route& other) const {
    if (kind != other.kind) return kind > other.kind;
    return pattern.size() >= other.pattern.size();  // later routes win ties: callers iterate in order
  }
};

// The star is tested before the question mark, so "/api/devices?name=*" becomes a Prefix with the
// pattern "/api/devices?name=". Only a star at the very end is special, and a lone "*" leaves an
// empty prefix that fits any target.
Route makeRoute(const std::string& method, const std::string& pattern) {
  Route route{method, pattern, MatchKind::Path, {}, 0, {}};
  if (pattern.ends_with('*')) {
    route.kind = MatchKind::Prefix;
    route.pattern.pop_back();
  } else if (pattern.find('?') != std::string::npos) {
    route.kind = MatchKind::Target;
  }
  return route;
}

const Reply kUnscripted{599, "unscripted request", {{"Content-Type", "text/plain"}}, {}};

constexpr int kSocketTimeoutSeconds = 30;

}  // namespace

// mu guards the fields from stopping to mostAnswering once the acceptor runs. ctx, the descriptors
// and port are set before that thread starts and stay unchanged until it has been joined, so they
// are read without the lock. changed serves three waits: for requests, for idleness and for the
// end of a reply's delay.
struct FakeHub::Impl {
  SSL_CTX* ctx = nullptr;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> unscripted;
  std::set<int> openSockets;
  bool keepConnections = false;
  size_t connections = 0;
  // Requests between the end of their reading and the end of their reply, delays included.
  // mostAnswering keeps the highest value reached: two overlapping delayed replies make it 2, two
  // in sequence leave it at 1.
  size_t answering = 0;
  size_t mostAnswering = 0;
  std::vector<std::thread> workers;

  void Start(Identity identity);
  void Stop();
  void AcceptLoop();
  void Serve(int fd);
  Reply Answer(const RecordedRequest& request);
  void AddRoute(Route route);
};

// May throw half way, leaving later descriptors at -1 and acceptor not joinable, which Stop copes
// with. The thread starts last, when all it uses is in place.
void FakeHub::Impl::Start(Identity identity) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  const TestCa& ca = TestCa::Get();

  ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(
          ctx, (identity == Identity::OtherName ? ca.OtherNameCertFile() : ca.ServerCertFile()).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.ServerKeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fake hub: TLS set-up failed");
  }

  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd, 64) != 0 || getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wakePipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake hub: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters: the flag and the shutdowns free blocked workers, the pipe frees the acceptor,
// and only then are the threads joined. Descriptors and ctx go last because the threads use them
// until they end.
void FakeHub::Impl::Stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    // Only shut down here, not closed: each worker still owns its descriptor and closes it itself
    // in Serve.
    for (int fd : openSockets) shutdown(fd, SHUT_RDWR);
  }
  changed.notify_all();
  if (wakePipe[1] >= 0) {
    char wake = 1;
    (void)!write(wakePipe[1], &wake, 1);
  }
  if (acceptor.joinable()) acceptor.join();
  for (auto& worker : workers) worker.join();  // no new workers once the acceptor ended
  for (int fd : {listenFd, wakePipe[0], wakePipe[1]}) {
    if (fd >= 0) close(fd);
  }
  SSL_CTX_free(ctx);
}

void FakeHub::Impl::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The byte from Stop is never read, so the pipe stays readable. Without it, poll, which has no
    // timeout, would sleep on when no client connects.
    if (fds[1].revents != 0) return;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{kSocketTimeoutSeconds, 0};  // a stalled client cannot hold a worker for ever
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The test of stopping and the insert share one lock. Either Stop finds this socket in
    // openSockets and shuts it down, or stopping is seen here and no worker starts.
    std::lock_guard lock(mu);
    if (stopping) {
      close(fd);
      return;
    }
    openSockets.insert(fd);
    // Counted before the TLS handshake, so a client that refuses the certificate counts as well.
    ++connections;
    workers.emplace_back([this, fd] { Serve(fd); });
  }
}

// Runs on the connection's own thread and owns fd. If the handshake fails, control drops straight
// to the clean-up at the end, and nothing is recorded.
void FakeHub::Impl::Serve(int fd) {
  SSL* ssl = SSL_new(ctx);
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    // Gives the byte count, 0 when the peer closed TLS in an orderly way, and -1 for other
    // failures, the socket timeout included. The size is capped because SSL_read takes an int.
    ReadFn read = [ssl](char* buffer, size_t size) -> long {
      int n = SSL_read(ssl, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return n > 0 ? n : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    };
    WriteFn write = [ssl](std::string_view bytes) {
      while (!bytes.empty()) {
        int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30)));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    };
    // Read once per connection, so a later KeepConnectionsOpen does not affect a connection
    // already past this point.
    bool keep = false;
    {
      std::lock_guard lock(mu);
      keep = keepConnections;
    }
    auto request = ReadHttpRequest(read, write);
    // Each pass answers one request; with kept connections the next one is read.
    for (; request; request = ReadHttpRequest(read, write)) {
      {
        std::lock_guard lock(mu);
        mostAnswering = std::max(mostAnswering, ++answering);
      }
      Reply reply = Answer(*request);
      if (keep && std::none_of(reply.headers.begin(), reply.headers.end(),
                               [](const auto& header) { return header.first == "Connection"; })) {
        reply.headers.emplace_back("Connection", "keep-alive");
      }
      bool stopped = false;
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mu);
        // changed is also notified for new requests and closed sockets, so the predicate keeps
        // those from cutting the delay short. The result is true only when stopping, and the reply
        // is then dropped.
        stopped = changed.wait_for(lock, reply.delay, [this] { return stopping; });
      }
      const bool written = !stopped && write(FormatHttpReply(reply));
      {
        std::lock_guard lock(mu);
        --answering;
      }
      if (!written) break;
      if (!keep) {
        SSL_shutdown(ssl);
        break;
      }
    }
    // Reached with a failed read only. After a served request the loop breaks with request still
    // set, and on a kept connection a failed read is usually just the client leaving, so neither
    // gets a 400.
    if (!request && !keep) {
      // Not recorded: it is no request. The text helps whoever debugs the client.
      write(FormatHttpReply(Reply{400, "fake hub: " + request.error(), {{"Content-Type", "text/plain"}}}));
    }
  }
  ERR_clear_error();  // OpenSSL errors are per thread; leave nothing behind
  SSL_free(ssl);
  std::lock_guard lock(mu);
  openSockets.erase(fd);
  close(fd);  // under the lock, so Stop never shuts down a reused descriptor
  changed.notify_all();
}

// Records the request before choosing the reply, so WaitForRequests can return before the client
// has its answer.
Reply FakeHub::Impl::Answer(const RecordedRequest& request) {
  Responder responder;
  Reply reply = kUnscripted;
  {
    std::lock_guard lock(mu);
    requests.push_back(request);
    Route* best = nullptr;
    for (Route& route : routes) {
      if (route.Matches(request) && (best == nullptr || route.Beats(*best))) best = &route;
    }
    if (best == nullptr) {
      unscripted.push_back(request);
    } else if (best->responder) {
      // Copied so that it can run after the lock is released. A responder may then call methods
      // such as Requests(), which take the same non-recursive mutex, and a slow one does not hold
      // up other connections.
      responder = best->responder;
    } else {
      reply = best->replies[best->next];
      // Stops at the last reply. With {403, 200} the first call gives 403 and moves next to 1; the
      // second gives 200, and since 1 + 1 is not below 2, so does each later call.
      if (best->next + 1 < best->replies.size()) ++best->next;
    }
  }
  changed.notify_all();
  return responder ? responder(request) : reply;
}

void FakeHub::Impl::AddRoute(Route route) {
  std::lock_guard lock(mu);
  // kind must be compared too: "/api/x" and "/api/x*" both store the pattern "/api/x" but are
  // different routes. A replaced route starts again from its first reply.
  std::erase_if(routes, [&](const Route& r) {
    return r.method == route.method && r.pattern == route.pattern && r.kind == route.kind;
  });
  routes.push_back(std::move(route));
}

FakeHub::FakeHub(Identity identity) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->Start(identity);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the cleaning up has to happen
    // here.
    impl_->Stop();
    throw;
  }
}

FakeHub::~FakeHub() { impl_->Stop(); }

void FakeHub::On(const std::string& method, const std::string& pattern, Reply reply) {
  On(method, pattern, std::vector<Reply>{std::move(reply)});
}

void FakeHub::On(const std::string& method, const std::string& pattern, std::vector<Reply> replies) {
  // Answer indexes replies without a check, so an empty list is refused here, in the calling test.
  if (replies.empty()) throw std::invalid_argument("FakeHub::On needs at least one reply");
  Route route = makeRoute(method, pattern);
  route.replies = std::move(replies);
  impl_->AddRoute(std::move(route));
}

void FakeHub::On(const std::string& method, const std::string& pattern, Responder responder) {
  Route route = makeRoute(method, pattern);
  route.responder = std::move(responder);
  impl_->AddRoute(std::move(route));
}

void FakeHub::KeepConnectionsOpen() {
  std::lock_guard lock(impl_->mu);
  impl_->keepConnections = true;
}

size_t FakeHub::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t FakeHub::MostAnsweredAtOnce() const {
  std::lock_guard lock(impl_->mu);
  return impl_->mostAnswering;
}

// Returns a copy, since workers may append to the list as soon as the lock is released.
std::vector<RecordedRequest> FakeHub::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeHub::Unscripted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->unscripted;
}

bool FakeHub::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// Also true at once when no connection has been accepted yet, so wait for the expected requests
// first.
bool FakeHub::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->openSockets.empty(); });
}

std::string FakeHub::Url() const { return "https://" + Host(); }
std::string FakeHub::Host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
int FakeHub::Port() const { return impl_->port; }
std::filesystem::path FakeHub::CaFile() const { return TestCa::Get().CaFile(); }

}  // namespace kesu::test
