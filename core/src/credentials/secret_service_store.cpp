// The Secret Service backend: libsecret over the D-Bus session bus.

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "credential_store.h"
#include "talvex/diagnostics.h"

namespace talvex {
namespace {

template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, decltype([](T* object) { Release(object); })>;

using Cancellable = GlibPtr<GCancellable, g_object_unref>;
using Service = GlibPtr<SecretService, g_object_unref>;
using Attributes = GlibPtr<GHashTable, g_hash_table_unref>;
using Value = GlibPtr<SecretValue, secret_value_unref>;
using ErrorPtr = GlibPtr<GError, g_error_free>;

// SECRET_SCHEMA_DONT_MATCH_NAME: an item stored by another tool with the same
// two attributes (secret-tool store service talvex username password) is
// found too.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// GLib and libsecret report some troubles as log lines of their own; on
// standard error they would garble the full-screen display, so they become
// debug lines like the rest of the program's diagnostics.
GLogWriterOutput route_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) == 0) {
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0) {
        debug(fmt::format("[keyring] {}", static_cast<const char*>(fields[i].value)));
      }
    }
  }
  return G_LOG_WRITER_HANDLED;
}

void route_glib_log_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(route_glib_log, nullptr, nullptr); });
}

// GLib's session-bus lookup ends in an X11 autolaunch of a new bus when
// neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus names one; on a
// text console that starts stray daemons or hangs. Returns why there is no
// usable session bus, or nullopt when there is one.
std::optional<std::string> missing_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    if (std::string_view(address).starts_with("autolaunch:")) {
      return "the D-Bus session bus address asks for an autolaunch, which is not used";
    }
    return std::nullopt;
  }
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  if (runtime_dir != nullptr && *runtime_dir != '\0' &&
      ::stat(fmt::format("{}/bus", runtime_dir).c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
    return std::nullopt;
  }
  return "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
}

// Cancels one operation's D-Bus waits when `timeout` passes before the guard
// is dropped.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : watchdog_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          if (!finished_.wait_for(lock, timeout, [this] { return done_; })) {
            expired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    watchdog_.join();
  }

  bool expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// One Secret Service operation: a fresh connection to the service (so that a
// restarted bus or keyring daemon is picked up), with every wait bounded.
class Session {
 public:
  explicit Session(std::chrono::milliseconds timeout)
      : cancellable_(g_cancellable_new()), deadline_(cancellable_.get(), timeout), timeout_(timeout) {}

  std::expected<SecretService*, std::string> open() {
    route_glib_log_once();
    if (auto missing = missing_session_bus()) return std::unexpected(*missing);
    GError* error = nullptr;
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                            cancellable_.get(), &error));
    if (!service_) return std::unexpected(reason(error));
    // The bus connection is shared process-wide; by default its loss would
    // end the whole program with SIGTERM.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())), FALSE);
    return service_.get();
  }

  GCancellable* cancellable() const { return cancellable_.get(); }

  // The text of a failed call; takes ownership of `error`.
  std::string reason(GError* error) const {
    ErrorPtr owned(error);
    if (deadline_.expired())
      return fmt::format("no answer from the Secret Service within {} ms", timeout_.count());
    return owned ? owned->message : "unknown failure";
  }

 private:
  Cancellable cancellable_;
  Deadline deadline_;
  std::chrono::milliseconds timeout_;
  Service service_;
};

Attributes entry_attributes(const std::string& entry) {
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>("talvex"));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.c_str()));
  return attributes;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceStore::read(std::string_view entry) try {
  Session session(timeout_);
  auto service = session.open();
  if (!service) return std::unexpected(service.error());
  const std::string name(entry);
  auto attributes = entry_attributes(name);
  GError* error = nullptr;
  Value value(
      secret_service_lookup_sync(*service, &kSchema, attributes.get(), session.cancellable(), &error));
  if (error != nullptr) return std::unexpected(session.reason(error));
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* secret = secret_value_get(value.get(), &length);
  return std::string(secret, length);
} catch (const std::exception& failure) {
  return std::unexpected(failure.what());
}

std::expected<void, std::string> SecretServiceStore::write(std::string_view entry,
                                                           std::string_view secret) try {
  Session session(timeout_);
  auto service = session.open();
  if (!service) return std::unexpected(service.error());
  const std::string name(entry);
  auto attributes = entry_attributes(name);
  const char* bytes = secret.empty() ? "" : secret.data();
  Value value(secret_value_new(bytes, static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = fmt::format("talvex {}", entry);
  GError* error = nullptr;
  if (!secret_service_store_sync(*service, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), session.cancellable(), &error)) {
    return std::unexpected(session.reason(error));
  }
  return {};
} catch (const std::exception& failure) {
  return std::unexpected(failure.what());
}

}  // namespace talvex
