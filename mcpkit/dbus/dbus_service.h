#pragma once
// DBusService: one connection per bus (system, session) for everything that runs on one
// io_context, and one GLib main-loop thread that delivers the signals of both. Kept as a service
// of the io_context, beside its blocking lanes (BlockingExecutors): the Runtime installs it and
// stops its thread at shutdown; a context without a Runtime (a test's own) gets one at first use.
//
// bus() connects at first use and hands the same connection to every caller after that. It
// connects again when the bus went away or the environment names another address (tests move the
// session bus between cases). Connecting blocks for a round trip: call bus() where blocking is
// allowed (runBlocking). Thread-safety: every member may be called from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {

class BlockingExecutors;

class DBusService : public boost::asio::execution_context::service {
 public:
  using key_type = DBusService;
  static inline boost::asio::execution_context::id id;

  explicit DBusService(boost::asio::execution_context& context);
  ~DBusService() override;

  // The shared connection to `which`, or null when that bus cannot be reached.
  std::shared_ptr<DBusConnection> bus(DBusConnection::Bus which);

  // Waits for the blocking work under way (which may still talk to a bus), then ends the
  // main-loop thread: signals are no longer delivered, calls still work. Idempotent; never from
  // the loop's own thread.
  void join();

  // The service of the context `executor` belongs to, made at first use.
  template <class Executor>
  static DBusService& of(const Executor& executor) {
    return boost::asio::use_service<DBusService>(
        boost::asio::query(executor, boost::asio::execution::context));
  }

 private:
  void shutdown() override;

  struct Open {
    std::string address;
    std::shared_ptr<DBusConnection> connection;
  };

  BlockingExecutors& blocking_;
  std::mutex mutex_;
  bool joined_ = false;
  std::shared_ptr<DBusMainLoop> loop_;  // made with the first connection
  std::map<DBusConnection::Bus, Open> open_;
};

}  // namespace zulmo
