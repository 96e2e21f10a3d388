// A live subscription to a log broker (NATS). The client's types stay in
// log_stream.cpp; callers see a connection that can subscribe to one subject
// and reports what happens to it through callbacks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kesu::cmd::show::logs {

// What the connection reports. Every callback runs on one of the client's own
// threads; messages arrive one at a time, in the order the broker sent them,
// `more` telling whether further messages were already waiting behind this
// one (so the next call follows at once). Unset callbacks are skipped.
struct LogStreamEvents {
  std::function<void(std::string_view payload, bool more)> message;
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

  // Subscribes to one exact subject and waits until the broker has it. The
  // error is the client's reason for refusing the subject.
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

}  // namespace kesu::cmd::show::logs
