/*
 * Wraps GDBus: a connection to a bus, method calls that can carry file descriptors, property
 * reads, signal subscriptions and exported objects, with callbacks run on a DBusMainLoop thread.
 * DBusMainLoop owns a private GMainContext and the thread that runs it; subscribe and serve
 * register on that thread because GDBus dispatches in the context that was thread default there. A
 * Subscription holds a shared_ptr to its connection plus an id, and undoes the registration when
 * reset or replaced, so the connection outlives every live Subscription. Failed calls and
 * registrations throw DBusError through throwError, which keeps the D-Bus error name.
 */
#include "mcpkit/dbus/dbus_connection.h"

#include <gio/gunixfdlist.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace zulmo {
namespace {

// Used when DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr const char* kSystemBusDefault = "unix:path=/run/dbus/system_bus_socket";

// Takes a GError and turns it into a DBusError.
[[noreturn]] void throwError(GError* error) {
  std::string name;
  // A remote error carries its D-Bus name inside the message; stripping removes that prefix so the
  // message holds only the text.
  if (gchar* remote = g_dbus_error_get_remote_error(error)) {
    name = remote;
    g_free(remote);
    g_dbus_error_strip_remote_error(error);
  } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED) {
    name = "org.freedesktop.DBus.Error.Disconnected";
  } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) {
    name = "org.freedesktop.DBus.Error.Timeout";
  } else {
    name = "org.freedesktop.DBus.Error.Failed";
  }
  // Copied before the GError is freed, since error->message belongs to it.
  std::string message = error->message != nullptr ? error->message : name;
  g_error_free(error);
  throw DBusError(std::move(name), message);
}

struct HandlerBox {
  DBusConnection::SignalHandler handler;
};

void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  const auto* box = static_cast<HandlerBox*>(data);
  // A null sender or path reaches the handler as an empty string.
  box->handler(sender != nullptr ? sender : "", path != nullptr ? path : "",
               Variant(g_variant_ref(parameters)));
}

void freeHandler(gpointer data) { delete static_cast<HandlerBox*>(data); }

struct MethodBox {
  DBusConnection::MethodHandler handler;
  GDBusNodeInfo* node;
};

void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
              gpointer data) {
  const auto* box = static_cast<MethodBox*>(data);
  box->handler(sender != nullptr ? sender : "", method, Variant(g_variant_ref(parameters)));
  // The handler returns no reply value, so every method call gets an empty reply once the handler
  // returns.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void freeMethodBox(gpointer data) {
  auto* box = static_cast<MethodBox*>(data);
  // The box owns one reference to the parsed node info, which keeps the interfaces[0] given at
  // registration valid until GDBus frees the box on unregistering.
  g_dbus_node_info_unref(box->node);
  delete box;
}

// Runs `work` inside the loop of `context` (an idle source: never on the calling thread, unlike
// g_main_context_invoke, which runs at once when no thread owns the context yet).
void attachIdle(GMainContext* context, std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The heap copy of the work is deleted by the destroy notify when the source is destroyed,
  // whether it ran or was dropped with the context.
  g_source_attach(source, context);
  // The attached context holds its own reference, so this one is dropped here.
  g_source_unref(source);
}

// Loop threads that ended their own loop and so could not join themselves: joined later by
// another thread, never left detached.
class LoopThreads {
 public:
  static LoopThreads& instance() {
    static LoopThreads threads;
    return threads;
  }
  ~LoopThreads() { joinAll(); }
  void keep(std::thread thread) {
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
  }
  // Every kept thread but the calling one (still inside its own loop's last callback).
  void joinAll() {
    std::vector<std::thread> ended;
    {
      const std::lock_guard lock(mutex_);
      for (auto& thread : threads_) {
        if (thread.get_id() != std::this_thread::get_id()) ended.push_back(std::move(thread));
      }
      // Threads moved out are no longer joinable and are erased; the calling thread's own entry
      // stays for a later joinAll.
      std::erase_if(threads_, [](const std::thread& thread) { return !thread.joinable(); });
    }
    // The joins happen after the lock is released, so keep() from an ending loop thread is not
    // blocked behind a join.
    for (auto& thread : ended) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace

DBusMainLoop::DBusMainLoop()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Making the context the thread default here is what lets GDBus registrations made from this
  // thread dispatch through this loop.
  thread_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

DBusMainLoop::~DBusMainLoop() {
  stop();
  // Sources that signal subscriptions left behind (their free functions) run here.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool DBusMainLoop::post(std::function<void()> work) {
  // Holding the lock across the attach means no work is queued after stop() has queued the quit;
  // once stopped, post returns false and drops the work.
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  attachIdle(context_, std::move(work));
  return true;
}

void DBusMainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // A quit before the loop started running would be lost: quit from inside the loop, after
    // what was queued before it.
    attachIdle(context_, [loop = loop_] { g_main_loop_quit(loop); });
  }
  // A thread cannot join itself, because std::thread::join would throw
  // resource_deadlock_would_occur.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside a signal callback: the loop ends when the callback returns,
    // and the thread is joined by the next loop stopped elsewhere, or at exit.
    LoopThreads::instance().keep(std::move(thread_));
  } else {
    thread_.join();
    LoopThreads::instance().joinAll();
  }
}

bool DBusError::serviceMissing() const {
  // These names mean the service is absent, could not be started or cannot be reached, as opposed
  // to a failure inside the service.
  return name_ == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name_ == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name_ == "org.freedesktop.DBus.Error.Disconnected" ||
         name_ == "org.freedesktop.DBus.Error.NoServer" ||
         name_.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

std::string DBusConnection::addressOf(Bus bus) {
  const char* variable =
      bus == Bus::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
  const char* address = std::getenv(variable);
  if (address == nullptr || *address == '\0') {
    // With no address the session bus counts as unavailable, and open then returns null; the
    // system bus falls back to its usual socket.
    return bus == Bus::session ? std::string() : std::string(kSystemBusDefault);
  }
  return address;
}

std::shared_ptr<DBusConnection> DBusConnection::open(Bus bus, std::shared_ptr<DBusMainLoop> loop) {
  const auto address = addressOf(bus);
  if (address.empty()) return nullptr;
  return connect(address, std::move(loop));
}

std::shared_ptr<DBusConnection> DBusConnection::openAddress(const std::string& address,
                                                            std::shared_ptr<DBusMainLoop> loop) {
  return connect(address, std::move(loop));
}

std::shared_ptr<DBusConnection> DBusConnection::connect(const std::string& address,
                                                        std::shared_ptr<DBusMainLoop> loop) {
  GError* error = nullptr;
  // Connects synchronously, authenticates as a client and registers with the bus, so the
  // connection has a unique name.
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Any connection error is thrown away and shows only as a null result.
  if (raw == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  // A bus that goes away must not end the program.
  g_dbus_connection_set_exit_on_close(raw, FALSE);
  std::shared_ptr<DBusConnection> connection(new DBusConnection());
  connection->connection_ = raw;
  // Without a shared loop, each connection gets a loop and thread of its own.
  connection->loop_ = loop ? std::move(loop) : std::make_shared<DBusMainLoop>();
  return connection;
}

DBusConnection::~DBusConnection() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

DBusConnection::Reply DBusConnection::call(const std::string& destination, const std::string& path,
                                           const std::string& interface, const std::string& method,
                                           GVariant* arguments, std::chrono::milliseconds timeout,
                                           const std::vector<int>& fds) {
  GUnixFDList* sent = nullptr;
  if (!fds.empty()) {
    sent = g_unix_fd_list_new();
    // g_unix_fd_list_append duplicates each descriptor, so the caller's own fds stay open and stay
    // owned by the caller.
    for (int fd : fds) {
      GError* error = nullptr;
      if (g_unix_fd_list_append(sent, fd, &error) < 0) {
        g_object_unref(sent);
        throwError(error);
      }
    }
  }
  GUnixFDList* received = nullptr;
  GError* error = nullptr;
  GVariant* body = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), arguments,
      nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), sent, &received, nullptr,
      &error);
  if (sent != nullptr) g_object_unref(sent);
  // On failure the reply error is thrown as DBusError, after the sent list has already been
  // released above.
  if (body == nullptr) throwError(error);
  Reply reply;
  reply.body = Variant(body);
  if (received != nullptr) {
    gint count = 0;
    // Stealing hands ownership of the received descriptors to reply.fds; g_free releases only the
    // array.
    gint* owned = g_unix_fd_list_steal_fds(received, &count);
    for (gint i = 0; i < count; ++i) reply.fds.emplace_back(owned[i]);
    g_free(owned);
    g_object_unref(received);
  }
  return reply;
}

Variant DBusConnection::property(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& name,
                                 std::chrono::milliseconds timeout) {
  auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface.c_str(), name.c_str()), timeout);
  // Properties.Get replies (v), so child 0 is the boxed variant and is unwrapped here to the
  // property's own value: a reply of (<'x'>) gives 'x'.
  Variant boxed = reply.body.child(0);
  return Variant(g_variant_get_variant(boxed.get()));
}

DBusConnection::Subscription DBusConnection::subscribe(const std::string& sender,
                                                       const std::string& interface,
                                                       const std::string& member,
                                                       const std::string& path,
                                                       SignalHandler handler) {
  auto* box = new HandlerBox{std::move(handler)};
  // An empty string becomes NULL, which GDBus reads as matching any value for that field.
  auto nullable = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  // A subscription delivers in the main context that is the thread default where it is made:
  // make it on the loop's thread.
  const unsigned id = loop_->runInside([&]() -> unsigned {
    return g_dbus_connection_signal_subscribe(connection_, nullable(sender), nullable(interface),
                                              nullable(member), nullable(path), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, onSignal, box, freeHandler);
  });
  // freeHandler frees the box when GDBus drops the subscription, so it must not be deleted here.
  return Subscription(shared_from_this(), id);
}

DBusConnection::Subscription DBusConnection::serve(const std::string& path,
                                                   const std::string& interfaceXml,
                                                   MethodHandler handler) {
  GError* error = nullptr;
  // The interface XML is wrapped in a node element, and only the first interface it declares is
  // registered.
  GDBusNodeInfo* node =
      g_dbus_node_info_new_for_xml(("<node>" + interfaceXml + "</node>").c_str(), &error);
  if (node == nullptr) throwError(error);
  auto* box = new MethodBox{std::move(handler), node};
  static const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};
  // Calls are dispatched in the main context that is the thread default where the object is
  // registered: register it on the loop's thread.
  const unsigned id = loop_->runInside([&]() -> unsigned {
    return g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0],
                                             &vtable, box, freeMethodBox, nullptr);
  });
  // An id of 0 means registration failed; the Subscription then holds no connection, and its reset
  // does nothing.
  return Subscription(id != 0 ? shared_from_this() : nullptr, id, true);
}

std::string DBusConnection::uniqueName() const {
  const gchar* name = g_dbus_connection_get_unique_name(connection_);
  return name != nullptr ? name : "";
}

bool DBusConnection::closed() const { return g_dbus_connection_is_closed(connection_) != FALSE; }

void DBusConnection::unsubscribe(unsigned id, bool object) {
  if (object) {
    g_dbus_connection_unregister_object(connection_, id);
  } else {
    g_dbus_connection_signal_unsubscribe(connection_, id);
  }
}

DBusConnection::Subscription& DBusConnection::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    // Releases this Subscription's own registration before taking the other's; the other is left
    // with id 0, so its later reset does nothing.
    reset();
    connection_ = std::move(other.connection_);
    id_ = std::exchange(other.id_, 0);
    object_ = other.object_;
  }
  return *this;
}

void DBusConnection::Subscription::reset() {
  // Subscriptions made by serve are unregistered as objects and signal ones are unsubscribed;
  // clearing the id and the connection makes a second reset do nothing.
  if (connection_ && id_ != 0) connection_->unsubscribe(id_, object_);
  id_ = 0;
  connection_.reset();
}

}  // namespace zulmo
