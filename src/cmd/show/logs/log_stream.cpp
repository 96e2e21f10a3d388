// LogStream over the NATS C client.
//
// The client runs several threads of its own: a reader per connection, a
// delivery thread per subscription (so one subscription's messages reach the
// handler one at a time, in order) and a thread for connection events. All of
// them call back into a Context that this file owns; it is freed only once the
// library reports every one of its threads gone.
//
// Departures from the client's defaults, each for a follow stream that should
// never go deaf without saying so: reconnection never gives up (with a growing
// pause between rounds), the subscription may hold far more unread messages
// than the default before dropping any, and drops are counted and reported.
// Two failed authentications in a row on reconnection make the client close
// the connection for good; that is reported too.
//
// With KESU_DEBUG set, the connection's life (address, TLS or not, losses,
// reconnections, the end) is traced on standard error like HTTP requests;
// the token is never shown.
#include "cmd/show/logs/log_stream.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string_view>

#include "hub/trace.hpp"

namespace kesu::cmd::show::logs {

namespace {

constexpr int kPendingMessages = 1 << 20;
constexpr int kPendingBytes = 256 << 20;
constexpr int64_t kSubscribeFlushMs = 10000;
constexpr int64_t kShutdownMs = 2000;
constexpr int64_t kFirstReconnectPauseMs = 250;
constexpr int64_t kLongestReconnectPauseMs = 30000;
constexpr std::chrono::steady_clock::duration kDropReportInterval = std::chrono::seconds(1);

// Shared with the client's threads for the whole life of the connection.
struct Context {
  LogStreamEvents events;
  std::string tracedAddress;  // the broker's address fit for the trace
  std::atomic<bool> closing{false};  // our own close: its events are not news
  std::atomic<int64_t> reportedDrops{0};
  std::atomic<std::chrono::steady_clock::rep> lastDropReport{0};
};

// The client's last error on this thread without its "(file.c:123): " origin.
std::string clientErrorText(natsStatus status) {
  const char* last = nats_GetLastError(nullptr);
  std::string_view text = last != nullptr ? last : "";
  if (text.starts_with('(')) {
    if (auto end = text.find("): "); end != std::string_view::npos) text.remove_prefix(end + 3);
  }
  if (text.empty()) text = natsStatus_GetText(status);
  return std::string(text);
}

// Drops are reported at most once a second while an overflow lasts, and once
// more when the backlog is gone, so that a long flood yields a few lines
// rather than one per message (the client signals a new overflow each time a
// freed slot is taken again). The counter only grows; whoever sees it ahead
// of what was reported reports the difference, once.
void reportDrops(Context& ctx, natsSubscription* sub) {
  int64_t total = 0;
  if (sub == nullptr || natsSubscription_GetDropped(sub, &total) != NATS_OK) return;
  int64_t reported = ctx.reportedDrops.load();
  if (total <= reported) return;
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int backlog = 0;
  bool due = now - ctx.lastDropReport.load() >= kDropReportInterval.count() ||
             (natsSubscription_GetPending(sub, &backlog, nullptr) == NATS_OK && backlog == 0);
  if (!due) return;
  while (total > reported) {
    if (ctx.reportedDrops.compare_exchange_weak(reported, total)) {
      ctx.lastDropReport = now;
      if (ctx.events.dropped) ctx.events.dropped(total - reported);
      return;
    }
  }
}

void onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) {
  auto& ctx = *static_cast<Context*>(closure);
  if (!ctx.closing && ctx.events.message) {
    int length = natsMsg_GetDataLength(msg);
    const char* data = natsMsg_GetData(msg);
    ctx.events.message(length > 0 && data != nullptr ? std::string_view(data, static_cast<size_t>(length))
                                                     : std::string_view());
  }
  natsMsg_Destroy(msg);
  if (!ctx.closing) reportDrops(ctx, sub);
}

void traceEvent(const std::string& text) {
  if (hub::trace::Level() >= 1) hub::trace::Line("* NATS " + text);
}

// The server the connection is on now, fit for the trace.
std::string connectedAddress(natsConnection* nc, const std::string& fallback) {
  char url[512] = {};
  if (nc != nullptr && natsConnection_GetConnectedUrl(nc, url, sizeof url) == NATS_OK && url[0] != '\0') {
    return hub::trace::RedactAddress(url);
  }
  return fallback;
}

void onDisconnected(natsConnection*, void* closure) {
  auto& ctx = *static_cast<Context*>(closure);
  traceEvent("disconnected from " + ctx.tracedAddress);
  if (!ctx.closing && ctx.events.disconnected) ctx.events.disconnected();
}

void onReconnected(natsConnection* nc, void* closure) {
  auto& ctx = *static_cast<Context*>(closure);
  traceEvent("reconnected to " + connectedAddress(nc, ctx.tracedAddress));
  if (!ctx.closing && ctx.events.reconnected) ctx.events.reconnected();
}

void onClosed(natsConnection*, void* closure) {
  auto& ctx = *static_cast<Context*>(closure);
  traceEvent("connection to " + ctx.tracedAddress + " closed");
  if (!ctx.closing && ctx.events.closed) ctx.events.closed();
}

void onError(natsConnection* nc, natsSubscription* sub, natsStatus status, void* closure) {
  auto& ctx = *static_cast<Context*>(closure);
  if (ctx.closing) return;
  if (status == NATS_SLOW_CONSUMER) {
    reportDrops(ctx, sub);
    return;
  }
  const char* text = nullptr;
  natsConnection_GetLastError(nc, &text);
  const std::string message = text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
  traceEvent("error: " + message);
  if (ctx.events.error) ctx.events.error(message);
}

// Pauses between reconnection rounds double up to a ceiling, with up to a
// fifth more at random so that many clients do not come back in step.
int64_t reconnectPause(natsConnection*, int attempts, void*) {
  int doublings = std::clamp(attempts - 1, 0, 16);
  int64_t pause = std::min(kFirstReconnectPauseMs << doublings, kLongestReconnectPauseMs);
  thread_local std::minstd_rand random{std::random_device{}()};
  return pause + std::uniform_int_distribution<int64_t>(0, pause / 5)(random);
}

bool usesTls(std::string_view address) {
  std::string scheme(address.substr(0, address.find("://")));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "tls";
}

// With SSL_CERT_FILE set, that bundle is the only trust anchor. OpenSSL's
// defaults, which the client loads for every TLS context, would also take the
// system's certificate directory; an empty SSL_CERT_DIR leaves it out. Done
// before the client creates any TLS context or thread.
const char* trustBundle() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return nullptr;
  setenv("SSL_CERT_DIR", "", 1);
  return file;
}

struct OptionsDeleter {
  void operator()(natsOptions* opts) const { natsOptions_Destroy(opts); }
};
using OptionsPtr = std::unique_ptr<natsOptions, OptionsDeleter>;

std::expected<OptionsPtr, natsStatus> makeOptions(const std::string& address, const std::string& token, Context& ctx) {
  const char* bundle = trustBundle();
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  OptionsPtr opts(raw);
  if (s == NATS_OK) s = natsOptions_SetURL(opts.get(), address.c_str());
  if (s == NATS_OK) s = natsOptions_SetToken(opts.get(), token.c_str());
  if (s == NATS_OK && usesTls(address)) {
    s = natsOptions_SetSecure(opts.get(), true);
    if (s == NATS_OK && bundle != nullptr) s = natsOptions_LoadCATrustedCertificates(opts.get(), bundle);
  }
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts.get(), -1);
  if (s == NATS_OK) s = natsOptions_SetCustomReconnectDelay(opts.get(), reconnectPause, nullptr);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts.get(), onDisconnected, &ctx);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts.get(), onReconnected, &ctx);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts.get(), onClosed, &ctx);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts.get(), onError, &ctx);
  if (s != NATS_OK) return std::unexpected(s);
  return opts;
}

// Stops the client library and waits for its threads. A delivery thread stuck
// in its handler (output that nobody reads) may still call into the context:
// it is left allocated then.
void shutDown(std::unique_ptr<Context> ctx) {
  ctx->closing = true;
  if (nats_CloseAndWait(kShutdownMs) != NATS_OK) (void)ctx.release();
}

class NatsLogStream final : public LogStream {
 public:
  NatsLogStream(std::unique_ptr<Context> ctx, OptionsPtr opts, natsConnection* nc)
      : ctx_(std::move(ctx)), opts_(std::move(opts)), nc_(nc) {}

  ~NatsLogStream() override {
    ctx_->closing = true;
    natsConnection_Close(nc_);
    natsSubscription_Destroy(sub_);
    natsConnection_Destroy(nc_);
    opts_.reset();
    shutDown(std::move(ctx_));
  }

  std::expected<void, std::string> Subscribe(const std::string& subject) override {
    if (sub_ != nullptr) return std::unexpected("already subscribed");
    natsStatus s = natsConnection_Subscribe(&sub_, nc_, subject.c_str(), onMessage, ctx_.get());
    if (s != NATS_OK) {
      sub_ = nullptr;
      return std::unexpected(clientErrorText(s));
    }
    natsSubscription_SetPendingLimits(sub_, kPendingMessages, kPendingBytes);
    // A round trip, so that the broker has the subscription (or has refused
    // it) before the caller says it is listening. A failure here is a lost
    // connection, which the reconnection restores and reports.
    (void)natsConnection_FlushTimeout(nc_, kSubscribeFlushMs);
    return {};
  }

 private:
  std::unique_ptr<Context> ctx_;
  OptionsPtr opts_;
  natsConnection* nc_;
  natsSubscription* sub_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<LogStream>, std::string> ConnectLogStream(const std::string& address,
                                                                        const std::string& token,
                                                                        LogStreamEvents events) {
  auto ctx = std::make_unique<Context>();
  ctx->events = std::move(events);
  ctx->tracedAddress = hub::trace::RedactAddress(address);
  const std::string transport = usesTls(address) ? "TLS" : "plain TCP";
  traceEvent("connect " + ctx->tracedAddress + " (" + transport + ")");
  if (hub::trace::Level() >= 2) hub::trace::Line("> auth_token: " + std::string(hub::trace::kRedacted));
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) +
           " ms";
  };

  auto opts = makeOptions(address, token, *ctx);
  natsConnection* nc = nullptr;
  natsStatus s = opts ? natsConnection_Connect(&nc, opts->get()) : opts.error();
  if (s != NATS_OK) {
    std::string text = clientErrorText(s);
    traceEvent("connect " + ctx->tracedAddress + " -> " + text + " (" + elapsed() + ")");
    if (opts) opts->reset();
    shutDown(std::move(ctx));
    return std::unexpected(text);
  }
  traceEvent("connected to " + connectedAddress(nc, ctx->tracedAddress) + " (" + transport + ", " + elapsed() + ")");
  return std::make_unique<NatsLogStream>(std::move(ctx), std::move(*opts), nc);
}

}  // namespace kesu::cmd::show::logs
