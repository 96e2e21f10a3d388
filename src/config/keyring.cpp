// libsecret, opened with dlopen when a token first goes to or comes from the
// keyring. Each call is libsecret's asynchronous form run on a main context
// of our own until it completes or its time is up, so that nothing waits for
// ever on a bus or a service that does not answer:
//
// - reaching the service (connecting to the session bus, opening a session
//   with the Secret Service) gets kProbeLimit;
// - the operation itself gets kUnlockLimit, long enough for the user to
//   unlock a locked collection when the desktop asks.
//
// An operation given up on stays pending inside libsecret; its state is kept
// (never freed) so that a late completion finds it, and the process ends soon
// after anyway.
#include "config/keyring.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "util/shared_library.hpp"

namespace kesu::config::keyring {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kProbeLimit{3000};
constexpr milliseconds kUnlockLimit{30000};
constexpr const char* kLibrary = "libsecret-1.so.0";

// The entry points used, from libsecret and the GLib it links.
struct Library {
  decltype(&secret_service_get) serviceGet = nullptr;
  decltype(&secret_service_get_finish) serviceGetFinish = nullptr;
  decltype(&secret_password_store) store = nullptr;
  decltype(&secret_password_store_finish) storeFinish = nullptr;
  decltype(&secret_password_lookup) lookup = nullptr;
  decltype(&secret_password_lookup_finish) lookupFinish = nullptr;
  decltype(&secret_password_clear) clear = nullptr;
  decltype(&secret_password_clear_finish) clearFinish = nullptr;
  decltype(&secret_password_free) passwordFree = nullptr;
  decltype(&g_main_context_new) contextNew = nullptr;
  decltype(&g_main_context_push_thread_default) contextPush = nullptr;
  decltype(&g_main_context_pop_thread_default) contextPop = nullptr;
  decltype(&g_main_context_iteration) contextIteration = nullptr;
  decltype(&g_timeout_source_new) timeoutSourceNew = nullptr;
  decltype(&g_source_set_callback) sourceSetCallback = nullptr;
  decltype(&g_source_attach) sourceAttach = nullptr;
  decltype(&g_source_destroy) sourceDestroy = nullptr;
  decltype(&g_source_unref) sourceUnref = nullptr;
  decltype(&g_cancellable_new) cancellableNew = nullptr;
  decltype(&g_cancellable_cancel) cancellableCancel = nullptr;
  decltype(&g_dbus_error_strip_remote_error) stripRemoteError = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;

  std::string failure;  // why the library cannot be used
};

const Library& library() {
  static const Library loaded = [] {
    Library lib;
    auto opened = util::OpenSharedLibrary(kLibrary);
    if (!opened) {
      lib.failure = std::string("cannot load ") + kLibrary + ": " + opened.error();
      return lib;
    }
    void* handle = *opened;
    const bool complete = util::BindSymbol(handle, "secret_service_get", lib.serviceGet) &&
                          util::BindSymbol(handle, "secret_service_get_finish", lib.serviceGetFinish) &&
                          util::BindSymbol(handle, "secret_password_store", lib.store) &&
                          util::BindSymbol(handle, "secret_password_store_finish", lib.storeFinish) &&
                          util::BindSymbol(handle, "secret_password_lookup", lib.lookup) &&
                          util::BindSymbol(handle, "secret_password_lookup_finish", lib.lookupFinish) &&
                          util::BindSymbol(handle, "secret_password_clear", lib.clear) &&
                          util::BindSymbol(handle, "secret_password_clear_finish", lib.clearFinish) &&
                          util::BindSymbol(handle, "secret_password_free", lib.passwordFree) &&
                          util::BindSymbol(handle, "g_main_context_new", lib.contextNew) &&
                          util::BindSymbol(handle, "g_main_context_push_thread_default", lib.contextPush) &&
                          util::BindSymbol(handle, "g_main_context_pop_thread_default", lib.contextPop) &&
                          util::BindSymbol(handle, "g_main_context_iteration", lib.contextIteration) &&
                          util::BindSymbol(handle, "g_timeout_source_new", lib.timeoutSourceNew) &&
                          util::BindSymbol(handle, "g_source_set_callback", lib.sourceSetCallback) &&
                          util::BindSymbol(handle, "g_source_attach", lib.sourceAttach) &&
                          util::BindSymbol(handle, "g_source_destroy", lib.sourceDestroy) &&
                          util::BindSymbol(handle, "g_source_unref", lib.sourceUnref) &&
                          util::BindSymbol(handle, "g_cancellable_new", lib.cancellableNew) &&
                          util::BindSymbol(handle, "g_cancellable_cancel", lib.cancellableCancel) &&
                          util::BindSymbol(handle, "g_dbus_error_strip_remote_error", lib.stripRemoteError) &&
                          util::BindSymbol(handle, "g_error_free", lib.errorFree) &&
                          util::BindSymbol(handle, "g_object_unref", lib.objectUnref);
    if (!complete) lib = Library{.failure = std::string(kLibrary) + " lacks the functions needed"};
    return lib;
  }();
  return loaded;
}

const SecretSchema kSchema = {
    "io.kesu.cli.Token",
    SECRET_SCHEMA_NONE,
    {{"environment", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"token", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
};

// One asynchronous call: its completion handler, and whether it has run.
struct Pending {
  std::function<void(GAsyncResult*)> finish;
  bool done = false;
  GCancellable* cancellable = nullptr;
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->finish(result);
  pending->done = true;
}

gboolean onTimeUp(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Calls given up on, kept so that a late completion has somewhere to land.
std::vector<std::unique_ptr<Pending>>& abandoned() {
  static std::vector<std::unique_ptr<Pending>> calls;
  return calls;
}

// The one main context the calls complete on (created once, kept).
GMainContext* context() {
  static GMainContext* own = library().contextNew();
  return own;
}

// Starts a call with `start`, then runs the context until the call completes
// or `limit` passes. False when time ran out.
bool runCall(const std::function<void(GCancellable*, Pending*)>& start, std::function<void(GAsyncResult*)> finish,
             milliseconds limit) {
  const Library& lib = library();
  auto pending = std::make_unique<Pending>();
  pending->finish = std::move(finish);
  pending->cancellable = lib.cancellableNew();
  GMainContext* ctx = context();
  lib.contextPush(ctx);
  start(pending->cancellable, pending.get());
  bool timeUp = false;
  GSource* timer = lib.timeoutSourceNew(static_cast<guint>(limit.count()));
  lib.sourceSetCallback(timer, onTimeUp, &timeUp, nullptr);
  lib.sourceAttach(timer, ctx);
  while (!pending->done && !timeUp) lib.contextIteration(ctx, TRUE);
  lib.sourceDestroy(timer);
  lib.sourceUnref(timer);
  lib.contextPop(ctx);
  if (pending->done) {
    lib.objectUnref(pending->cancellable);
    return true;
  }
  // What the handler would write to is gone once this returns.
  pending->finish = [](GAsyncResult*) {};
  lib.cancellableCancel(pending->cancellable);
  abandoned().push_back(std::move(pending));
  return false;
}

// The error's message without D-Bus's remote error name; frees the error.
std::string messageOf(GError* error) {
  if (error == nullptr) return "unknown error";
  library().stripRemoteError(error);
  std::string text = error->message != nullptr ? error->message : "unknown error";
  library().errorFree(error);
  return text;
}

std::string seconds(milliseconds limit) { return std::to_string(limit.count() / 1000) + " s"; }

// Without a session bus address, GLib would look for the bus at
// $XDG_RUNTIME_DIR/bus or start one for an X display; with none of them
// there is no bus to reach.
bool sessionBusConceivable() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("DBUS_SESSION_BUS_ADDRESS") || set("DISPLAY")) return true;
  if (!set("XDG_RUNTIME_DIR")) return false;
  struct stat info {};
  const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The Secret Service, reached once a run within kProbeLimit; libsecret keeps
// the connection for the calls that follow.
std::expected<void, std::string> reachService() {
  static std::optional<std::expected<void, std::string>> reached;
  if (reached) return *reached;
  const Library& lib = library();
  if (!lib.failure.empty()) return *(reached = std::unexpected(lib.failure));
  if (!sessionBusConceivable()) return *(reached = std::unexpected(std::string("no D-Bus session bus")));
  std::string error;
  bool ok = false;
  const bool answered =
      runCall([&lib](GCancellable* cancellable,
                     Pending* pending) { lib.serviceGet(SECRET_SERVICE_OPEN_SESSION, cancellable, onReady, pending); },
              [&lib, &error, &ok](GAsyncResult* result) {
                GError* failure = nullptr;
                // The service object is libsecret's shared one: it stays for the run.
                SecretService* service = lib.serviceGetFinish(result, &failure);
                ok = service != nullptr;
                if (!ok) error = messageOf(failure);
              },
              kProbeLimit);
  if (!answered)
    return *(reached = std::unexpected("no answer from the Secret Service within " + seconds(kProbeLimit)));
  if (!ok) return *(reached = std::unexpected(error));
  return *(reached = std::expected<void, std::string>());
}

std::string noAnswer() {
  return "no answer from the Secret Service within " + seconds(kUnlockLimit) + " (a locked keyring must be unlocked)";
}

}  // namespace

std::expected<void, std::string> Store(const std::string& environment, const std::string& token,
                                       const std::string& label, const std::string& secret) {
  if (auto reached = reachService(); !reached) return reached;
  const Library& lib = library();
  std::string error;
  bool ok = false;
  const bool answered = runCall(
      [&](GCancellable* cancellable, Pending* pending) {
        lib.store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable, onReady, pending,
                  "environment", environment.c_str(), "token", token.c_str(), nullptr);
      },
      [&lib, &error, &ok](GAsyncResult* result) {
        GError* failure = nullptr;
        ok = lib.storeFinish(result, &failure) != FALSE;
        if (!ok) error = messageOf(failure);
      },
      kUnlockLimit);
  if (!answered) return std::unexpected(noAnswer());
  if (!ok) return std::unexpected(error);
  return {};
}

std::expected<std::optional<std::string>, std::string> Lookup(const std::string& environment,
                                                              const std::string& token) {
  if (auto reached = reachService(); !reached) return std::unexpected(reached.error());
  const Library& lib = library();
  std::string error;
  std::optional<std::string> secret;
  const bool answered = runCall(
      [&](GCancellable* cancellable, Pending* pending) {
        lib.lookup(&kSchema, cancellable, onReady, pending, "environment", environment.c_str(), "token", token.c_str(),
                   nullptr);
      },
      [&lib, &error, &secret](GAsyncResult* result) {
        GError* failure = nullptr;
        gchar* found = lib.lookupFinish(result, &failure);
        if (failure != nullptr) {
          error = messageOf(failure);
        } else if (found != nullptr) {
          secret = std::string(found);
        }
        if (found != nullptr) lib.passwordFree(found);
      },
      kUnlockLimit);
  if (!answered) return std::unexpected(noAnswer());
  if (!error.empty()) return std::unexpected(error);
  return secret;
}

std::expected<void, std::string> Clear(const std::string& environment, const std::string& token) {
  if (auto reached = reachService(); !reached) return reached;
  const Library& lib = library();
  std::string error;
  const bool answered = runCall(
      [&](GCancellable* cancellable, Pending* pending) {
        lib.clear(&kSchema, cancellable, onReady, pending, "environment", environment.c_str(), "token", token.c_str(),
                  nullptr);
      },
      [&lib, &error](GAsyncResult* result) {
        GError* failure = nullptr;
        // FALSE without an error: there was nothing to delete.
        if (lib.clearFinish(result, &failure) == FALSE && failure != nullptr) error = messageOf(failure);
      },
      kUnlockLimit);
  if (!answered) return std::unexpected(noAnswer());
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace kesu::config::keyring
