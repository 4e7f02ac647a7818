#pragma once
// DBusConnection: one private connection to the system or session bus, through GDBus.
//
// Calls block the calling thread (run them through runBlocking from a coroutine) and carry their
// own timeout. Signals are delivered on the thread of the connection's DBusMainLoop: one shared by
// every connection of a DBusService, or the connection's own; keep signal callbacks short.
//
// Where no bus is reachable (a container without a system bus, a server without a session),
// open() gives null: the caller reports the service as unavailable, never crashes.
// Thread-safety: every member may be called from any thread.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

// A GLib main context with the one thread that runs it, where signals are delivered. The thread
// starts at construction and ends at stop() or destruction. Thread-safety: every member may be
// called from any thread.
class DBusMainLoop {
 public:
  DBusMainLoop();
  ~DBusMainLoop();
  DBusMainLoop(const DBusMainLoop&) = delete;
  DBusMainLoop& operator=(const DBusMainLoop&) = delete;

  // Runs `work` on the loop's thread (at once when called there), and returns what it gave; after
  // stop(), on the calling thread with the loop's context as its thread default.
  template <class F>
  auto runInside(F work) -> decltype(work());
  // Ends the thread after what is queued; later signals are no longer delivered. Idempotent.
  void stop();
  GMainContext* context() const { return context_; }

 private:
  // Queues `work` for the thread; false (and nothing queued) once stopped.
  bool post(std::function<void()> work);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  bool stopped_ = false;
  std::thread thread_;
};

// A GVariant reference that is released when it goes away; takes a floating reference as its own.
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* value)
      : value_(value != nullptr ? g_variant_ref_sink(value) : nullptr) {}
  Variant(const Variant& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Variant() {
    if (value_ != nullptr) g_variant_unref(value_);
  }

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // Child `index` of a tuple or container.
  Variant child(std::size_t index) const {
    return Variant(g_variant_get_child_value(value_, index));
  }

 private:
  GVariant* value_ = nullptr;
};

// A failed call: the D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown") and message.
class DBusError : public std::runtime_error {
 public:
  DBusError(std::string name, const std::string& message)
      : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // The service is not there (no such name, no activatable service, the bus is gone).
  bool serviceMissing() const;

 private:
  std::string name_;
};

class DBusConnection : public std::enable_shared_from_this<DBusConnection> {
 public:
  enum class Bus { system, session };

  struct Reply {
    Variant body;               // the reply's tuple
    std::vector<UniqueFd> fds;  // descriptors passed with the reply, owned by the caller
  };

  // A signal subscription, or an object served (serve()); ends when destroyed (the connection
  // must outlive it).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::shared_ptr<DBusConnection> connection, unsigned id, bool object = false)
        : connection_(std::move(connection)), id_(id), object_(object) {}
    Subscription(Subscription&& other) noexcept
        : connection_(std::move(other.connection_)),
          id_(std::exchange(other.id_, 0)),
          object_(other.object_) {}
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::shared_ptr<DBusConnection> connection_;
    unsigned id_ = 0;
    bool object_ = false;
  };

  using SignalHandler = std::function<void(const std::string& sender, const std::string& path,
                                           const Variant& parameters)>;

  // The bus named by DBUS_SYSTEM_BUS_ADDRESS / DBUS_SESSION_BUS_ADDRESS, else the system default
  // (the system socket; for the session bus only the address the environment names: a session
  // bus is never auto-launched). Null when it cannot be reached. Without a `loop` the connection
  // runs a main-loop thread of its own.
  static std::shared_ptr<DBusConnection> open(Bus bus,
                                              std::shared_ptr<DBusMainLoop> loop = nullptr);
  static std::shared_ptr<DBusConnection> openAddress(const std::string& address,
                                                     std::shared_ptr<DBusMainLoop> loop = nullptr);
  // The address open(bus) connects to; empty for a session bus the environment does not name.
  static std::string addressOf(Bus bus);

  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  // Calls a method and waits for its reply. `arguments` is a tuple (floating or not) or null.
  // `fds` are passed with the call (duplicated; the caller keeps its own). Throws DBusError.
  Reply call(const std::string& destination, const std::string& path, const std::string& interface,
             const std::string& method, GVariant* arguments, std::chrono::milliseconds timeout,
             const std::vector<int>& fds = {});

  // org.freedesktop.DBus.Properties.Get, unwrapped from its variant.
  Variant property(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& name,
                   std::chrono::milliseconds timeout);

  // Signals matching every given field (empty = any). The handler runs on the connection's thread.
  [[nodiscard]] Subscription subscribe(const std::string& sender, const std::string& interface,
                                       const std::string& member, const std::string& path,
                                       SignalHandler handler);

  // Each call of a method of `interfaceXml` (the introspection of one interface) on `path`, with
  // its sender: the handler runs on the connection's thread and the caller gets an empty reply.
  // Null when the path is already served.
  using MethodHandler = std::function<void(const std::string& sender, const std::string& method,
                                           const Variant& parameters)>;
  [[nodiscard]] Subscription serve(const std::string& path, const std::string& interfaceXml,
                                   MethodHandler handler);

  // This connection's unique name (":1.42").
  std::string uniqueName() const;
  // Whether the bus went away (the connection is then of no further use).
  bool closed() const;
  GDBusConnection* raw() const { return connection_; }

 private:
  DBusConnection() = default;
  static std::shared_ptr<DBusConnection> connect(const std::string& address,
                                                 std::shared_ptr<DBusMainLoop> loop);
  void unsubscribe(unsigned id, bool object);

  std::shared_ptr<DBusMainLoop> loop_;
  GDBusConnection* connection_ = nullptr;
};

template <class F>
auto DBusMainLoop::runInside(F work) -> decltype(work()) {
  using R = decltype(work());
  if (g_main_context_is_owner(context_) != FALSE) return work();
  std::promise<R> done;
  auto result = done.get_future();
  const bool posted = post([&done, &work] {
    if constexpr (std::is_void_v<R>) {
      work();
      done.set_value();
    } else {
      done.set_value(work());
    }
  });
  if (posted) return result.get();
  // Stopped: run here, with the loop's context as the thread default, so that what GLib queues
  // for it (a subscription's free function) is still freed when the loop goes.
  struct Default {
    GMainContext* context;
    explicit Default(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
    ~Default() { g_main_context_pop_thread_default(context); }
    Default(const Default&) = delete;
    Default& operator=(const Default&) = delete;
  } inside(context_);
  return work();
}

}  // namespace zulmo
