#include "app/runtime.h"

#include <algorithm>

#include "mcpkit/dbus/dbus_service.h"

namespace zulmo {

Runtime::Runtime(RuntimeOptions options)
    : blocking_(boost::asio::make_service<BlockingExecutors>(context_, options.blocking)),
      dbus_(boost::asio::make_service<DBusService>(context_)),
      work_(boost::asio::make_work_guard(context_)) {
  unsigned count = options.networkThreads;
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() { context_.stop(); }

void Runtime::join() {
  std::lock_guard lock(joinMutex_);
  if (joined_) return;
  for (auto& thread : threads_) thread.join();
  // Blocking work refers to coroutines the stopped context still holds: let it finish before they
  // are destroyed with the context.
  blocking_.join();
  dbus_.join();
  work_.reset();
  joined_ = true;
}

}  // namespace zulmo
