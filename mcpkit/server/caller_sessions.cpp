/*
 * Maps random session ids to caller names in a least-recently-used list bounded by count and idle
 * time. Each lookup or open first drops idle entries from the list's old end under the mutex; open
 * then evicts the least recently used above maxSessions, and name moves a hit to the front.
 */
#include "mcpkit/server/caller_sessions.h"

#include <array>
#include <span>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/random.h"

namespace zulmo {

CallerSessions::CallerSessions(NowFunction now) : now_(std::move(now)) {}

std::string CallerSessions::open(std::string name) {
  std::array<std::byte, 16> bytes{};
  secureRandomBytes(bytes);
  std::string id =
      hexLower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const TimePoint now = now_();
  std::lock_guard lock(mutex_);
  forgetIdle(now);
  // Example: with 1024 sessions left after pruning, one is removed from the back before the new id
  // goes in.
  while (sessions_.size() >= maxSessions) {
    sessions_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(id);
  sessions_.insert_or_assign(id, Session{std::move(name), now, order_.begin()});
  return id;
}

std::optional<std::string> CallerSessions::name(std::string_view id) {
  const TimePoint now = now_();
  std::lock_guard lock(mutex_);
  forgetIdle(now);
  const auto found = sessions_.find(std::string(id));
  if (found == sessions_.end()) return std::nullopt;
  Session& session = found->second;
  session.lastUsed = now;
  // splice moves the list node itself, so the iterator stored in the session stays valid.
  order_.splice(order_.begin(), order_, session.order);
  return session.name;
}

std::size_t CallerSessions::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void CallerSessions::forgetIdle(TimePoint now) {
  // Oldest last: stop at the first one still in use. A clock set back leaves entries for later.
  while (!order_.empty()) {
    const auto found = sessions_.find(order_.back());
    // The back is least recently used, so entries nearer the front were used later.
    if (now - found->second.lastUsed < maxIdle) break;
    sessions_.erase(found);
    order_.pop_back();
  }
}

}  // namespace zulmo
