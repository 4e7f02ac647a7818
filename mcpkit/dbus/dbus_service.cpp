#include "mcpkit/dbus/dbus_service.h"

#include "mcpkit/platform/blocking.h"

namespace zulmo {

// The blocking pools are made first, so that they are shut down after this service (services
// shut down newest first) and blocking work never finds the loop gone half-way.
DBusService::DBusService(boost::asio::execution_context& context)
    : service(context), blocking_(boost::asio::use_service<BlockingExecutors>(context)) {}

DBusService::~DBusService() { join(); }

std::shared_ptr<DBusConnection> DBusService::bus(DBusConnection::Bus which) {
  const auto address = DBusConnection::addressOf(which);
  std::unique_lock lock(mutex_);
  auto& open = open_[which];
  if (open.connection && open.address == address && !open.connection->closed()) {
    return open.connection;
  }
  if (address.empty()) return nullptr;
  if (!loop_ && !joined_) loop_ = std::make_shared<DBusMainLoop>();
  auto loop = loop_;
  // Connecting is a round trip: not under the lock, so callers of the other bus do not wait.
  lock.unlock();
  auto connection = DBusConnection::openAddress(address, loop);
  lock.lock();
  if (!connection) return nullptr;
  auto& latest = open_[which];
  // Another caller connected meanwhile: keep one.
  if (latest.connection && latest.address == address && !latest.connection->closed()) {
    return latest.connection;
  }
  latest = Open{address, connection};
  return connection;
}

void DBusService::join() {
  blocking_.join();
  std::shared_ptr<DBusMainLoop> loop;
  {
    std::lock_guard lock(mutex_);
    joined_ = true;
    loop = loop_;
  }
  if (loop) loop->stop();
}

void DBusService::shutdown() { join(); }

}  // namespace zulmo
