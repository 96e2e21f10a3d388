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
// pause between rounds), each subscription may hold far more unread messages
// than the default before dropping any, and drops are counted and reported.
// A subscription the broker refuses (permissions) is the subscriber's error
// rather than an asynchronous one, so that the caller can act on it.
// Two failed authentications in a row on reconnection make the client close
// the connection for good; that is reported too.
//
// With KESU_DEBUG set, the connection's life (address, TLS or not, losses,
// reconnections, the end) is traced on standard error like HTTP requests;
// the token is never shown.
#include "net/module/log_stream_client.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "net/module/trace.hpp"
#include "util/ascii.hpp"

namespace kesu::net::module {

namespace {

constexpr int kPendingMessages = 1 << 20;
constexpr int kPendingBytes = 256 << 20;
constexpr int64_t kSubscribeFlushMs = 10000;
constexpr int64_t kShutdownMs = 2000;
constexpr int64_t kFirstReconnectPauseMs = 250;
constexpr int64_t kLongestReconnectPauseMs = 30000;
constexpr std::chrono::steady_clock::duration kDropReportInterval = std::chrono::seconds(1);

struct Context;

// One subscription and what has been said about its drops.
struct Subscription {
  Context* ctx = nullptr;
  std::atomic<natsSubscription*> sub{nullptr};  // set once the client has made it
  std::atomic<int64_t> reportedDrops{0};
  std::atomic<std::chrono::steady_clock::rep> lastDropReport{0};
};

// Shared with the client's threads for the whole life of the connection.
struct Context {
  LogStreamEvents events;
  std::string tracedAddress;         // the broker's address fit for the trace
  std::atomic<bool> closing{false};  // our own close: its events are not news

  std::mutex mutex;  // guards the two members below
  std::vector<std::unique_ptr<Subscription>> subscriptions;
  // Subjects whose refusal by the broker Subscribe reports itself.
  std::set<std::string, std::less<>> refusalsOwned;

  Subscription* find(natsSubscription* sub) {
    std::lock_guard lock(mutex);
    for (auto& s : subscriptions) {
      if (s->sub == sub) return s.get();
    }
    return nullptr;
  }
};

// The broker refuses a subscription with a line naming the subject in quotes.
constexpr std::string_view kSubscriptionRefusal = "Permissions Violation for Subscription to \"";

std::optional<std::string_view> refusedSubject(std::string_view text) {
  auto at = text.find(kSubscriptionRefusal);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + kSubscriptionRefusal.size());
  auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end);
}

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
void reportDrops(Subscription& state, natsSubscription* sub) {
  int64_t total = 0;
  if (natsSubscription_GetDropped(sub, &total) != NATS_OK) return;
  int64_t reported = state.reportedDrops.load();
  if (total <= reported) return;
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int backlog = 0;
  bool due = now - state.lastDropReport.load() >= kDropReportInterval.count() ||
             (natsSubscription_GetPending(sub, &backlog, nullptr) == NATS_OK && backlog == 0);
  if (!due) return;
  while (total > reported) {
    if (state.reportedDrops.compare_exchange_weak(reported, total)) {
      state.lastDropReport = now;
      if (state.ctx->events.dropped) state.ctx->events.dropped(total - reported);
      return;
    }
  }
}

void onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) {
  auto& state = *static_cast<Subscription*>(closure);
  Context& ctx = *state.ctx;
  if (!ctx.closing && ctx.events.message) {
    int length = natsMsg_GetDataLength(msg);
    const char* data = natsMsg_GetData(msg);
    const char* subject = natsMsg_GetSubject(msg);
    // The client takes a message off the subscription's queue before handing
    // it over: what is still queued comes next.
    int waiting = 0;
    const bool more = natsSubscription_GetPending(sub, &waiting, nullptr) == NATS_OK && waiting > 0;
    ctx.events.message(
        subject != nullptr ? std::string_view(subject) : std::string_view(),
        length > 0 && data != nullptr ? std::string_view(data, static_cast<size_t>(length)) : std::string_view(), more);
  }
  natsMsg_Destroy(msg);
  if (!ctx.closing) reportDrops(state, sub);
}

void traceEvent(const std::string& text) {
  if (trace::Level() >= 1) trace::Line("* NATS " + text);
}

// The server the connection is on now, fit for the trace.
std::string connectedAddress(natsConnection* nc, const std::string& fallback) {
  char url[512] = {};
  if (nc != nullptr && natsConnection_GetConnectedUrl(nc, url, sizeof url) == NATS_OK && url[0] != '\0') {
    return trace::RedactAddress(url);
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
    if (Subscription* state = sub != nullptr ? ctx.find(sub) : nullptr) reportDrops(*state, sub);
    return;
  }
  const char* text = nullptr;
  natsConnection_GetLastError(nc, &text);
  std::string_view shown = text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
  traceEvent("error: " + std::string(shown));
  if (auto subject = refusedSubject(shown)) {
    std::lock_guard lock(ctx.mutex);
    if (ctx.refusalsOwned.contains(*subject)) return;
  }
  if (ctx.events.error) ctx.events.error(std::string(shown));
}

// Pauses between reconnection rounds double up to a ceiling, with up to a
// fifth more at random so that many clients do not come back in step.
int64_t reconnectPause(natsConnection*, int attempts, void*) {
  int doublings = std::clamp(attempts - 1, 0, 16);
  int64_t pause = std::min(kFirstReconnectPauseMs << doublings, kLongestReconnectPauseMs);
  thread_local std::minstd_rand random{std::random_device{}()};
  return pause + std::uniform_int_distribution<int64_t>(0, pause / 5)(random);
}

bool usesTls(std::string_view address) { return util::AsciiLower(address.substr(0, address.find("://"))) == "tls"; }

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
    for (auto& state : ctx_->subscriptions) natsSubscription_Destroy(state->sub.load());
    natsConnection_Destroy(nc_);
    opts_.reset();
    shutDown(std::move(ctx_));
  }

  std::expected<void, std::string> Subscribe(const std::string& subject) override {
    auto state = std::make_unique<Subscription>();
    state->ctx = ctx_.get();
    Subscription* raw = state.get();
    {
      std::lock_guard lock(ctx_->mutex);
      ctx_->subscriptions.push_back(std::move(state));
      ctx_->refusalsOwned.insert(subject);
    }
    natsSubscription* sub = nullptr;
    natsStatus s = natsConnection_Subscribe(&sub, nc_, subject.c_str(), onMessage, raw);
    if (s != NATS_OK) {
      std::lock_guard lock(ctx_->mutex);
      ctx_->subscriptions.pop_back();
      ctx_->refusalsOwned.erase(subject);
      return std::unexpected(clientErrorText(s));
    }
    raw->sub = sub;
    natsSubscription_SetPendingLimits(sub, kPendingMessages, kPendingBytes);
    // A round trip, so that the broker has the subscription (or has refused
    // it) before the caller says it is listening: the broker answers a refusal
    // before the round trip's reply, and the client notes it on the
    // connection. A failure here is a lost connection, which the reconnection
    // restores and reports.
    (void)natsConnection_FlushTimeout(nc_, kSubscribeFlushMs);
    const char* text = nullptr;
    if (natsConnection_GetLastError(nc_, &text) == NATS_NOT_PERMITTED && text != nullptr &&
        refusedSubject(text) == std::optional<std::string_view>(subject)) {
      // Its refusal stays owned here, so that the broker's later word on it is not repeated.
      return std::unexpected(std::string(text));
    }
    std::lock_guard lock(ctx_->mutex);
    ctx_->refusalsOwned.erase(subject);
    return {};
  }

 private:
  std::unique_ptr<Context> ctx_;
  OptionsPtr opts_;
  natsConnection* nc_;
};

}  // namespace

std::expected<std::unique_ptr<LogStream>, std::string> OpenLogStream(const std::string& address,
                                                                     const std::string& token, LogStreamEvents events) {
  auto ctx = std::make_unique<Context>();
  ctx->events = std::move(events);
  ctx->tracedAddress = trace::RedactAddress(address);
  const std::string transport = usesTls(address) ? "TLS" : "plain TCP";
  traceEvent("connect " + ctx->tracedAddress + " (" + transport + ")");
  if (trace::Level() >= 2) trace::Line("> auth_token: " + std::string(trace::kRedacted));
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                   .count()) +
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

}  // namespace kesu::net::module
