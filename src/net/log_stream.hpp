// A live connection to a log broker (NATS), carried out by the network
// module. The client's types stay in module/log_stream_client.cpp; callers
// see a connection that can subscribe to subjects (exact, or with the `*`
// wildcard for one token) and reports what happens to it through callbacks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kesu::net {

// What the connection reports. Every callback runs on one of the client's own
// threads. The messages of one subscription arrive one at a time, in the order
// the broker sent them, `more` telling whether further messages of that
// subscription were already waiting behind this one (so the next call follows
// at once); those of different subscriptions may arrive at once, on different
// threads. Unset callbacks are skipped.
struct LogStreamEvents {
  std::function<void(std::string_view subject, std::string_view payload, bool more)> message;
  std::function<void()> disconnected;                  // the connection was lost; reconnecting
  std::function<void()> reconnected;                   // back again, subscription restored
  std::function<void(int64_t count)> dropped;          // messages discarded since the last report
  std::function<void(const std::string& text)> error;  // an asynchronous error from the broker
  std::function<void()> closed;                        // the connection is gone for good
};

class LogStream {
 public:
  // Closes the connection. Once it returns no callback is running or will run,
  // unless the client could not be stopped in time (a callback blocked on its
  // output): its callbacks are then kept alive and never freed.
  virtual ~LogStream() = default;

  // Subscribes to `subject` and waits until the broker has it; may be called
  // again for more subjects. The error is the client's reason for refusing the
  // subject, or the broker's (permissions), which is then not also reported
  // through `error`.
  virtual std::expected<void, std::string> Subscribe(const std::string& subject) = 0;
};

// Connects to `address` ("nats://host:port" plain, "tls://host[:port]" TLS)
// with token authentication, reconnecting for as long as the stream lives.
// TLS checks the server's certificate and host name against the system's
// roots, or against the PEM bundle named by SSL_CERT_FILE alone when it is set.
// The error is the client's text.
std::expected<std::unique_ptr<LogStream>, std::string> ConnectLogStream(const std::string& address,
                                                                        const std::string& token,
                                                                        LogStreamEvents events);

}  // namespace kesu::net
