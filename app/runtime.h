#pragma once
// Runtime: the threads the server runs on. It owns one io_context with its network threads, that
// context's blocking lanes (BlockingExecutors) and its D-Bus connections with their main-loop
// thread (DBusService); lanes and connections start at first use. The program
// creates one and hands its executor down (HTTPListener, the controller); a listener and its
// MCPService may be made, stopped and made again on the same Runtime any number of times.
//
// Lifetime: stop() makes the threads leave the context; join() waits for that and for blocking
// work under way (which then finds its coroutine still there). The destructor does both, then
// destroys the context together with every coroutine still suspended in it: programs those
// coroutines were running are killed and reaped with them (see Shell).
//
// Thread-safety: executor(), context() and stop() from any thread, also from the Runtime's own
// threads (a signal handler); join() and the destructor never from one of its own threads.

#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "mcpkit/platform/blocking.h"

namespace zulmo {

// Declared only: its header brings GLib, whose names clash with Qt's keywords in the tray app.
class DBusService;

struct RuntimeOptions {
  // Threads running the io_context; 0 takes half the processors, at least 1 and at most 4.
  // Requests are short and the apps calling them run on the same machine: on two processors a
  // second network thread only hands each request back and forth (four context switches per
  // request at one connection), and one thread serves one connection faster and sixteen no slower.
  unsigned networkThreads = 0;
  BlockingSizes blocking;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  BlockingExecutors& blocking() { return blocking_; }
  DBusService& dbus() { return dbus_; }
  unsigned networkThreads() const { return static_cast<unsigned>(threads_.size()); }

  // Makes the network threads leave the context; handlers not yet run stay queued and are
  // destroyed with the Runtime. Idempotent.
  void stop();
  // Returns once stop() was called (by anyone), the network threads have ended, the blocking
  // work under way and queued has finished and the D-Bus thread has ended. Idempotent.
  void join();

 private:
  boost::asio::io_context context_;
  BlockingExecutors& blocking_;
  DBusService& dbus_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex joinMutex_;
  bool joined_ = false;
};

}  // namespace zulmo
