#pragma once
// CallerSessions: the names behind the Mcp-Session-Id values that `initialize` hands to apps of
// the earlier protocol revision, so that their later calls are credited to the app that made them
// and not to whichever app initialised last. A session only names its caller: the transport stays
// stateless, nothing else is kept per session, and an id this table does not know (never handed
// out, forgotten, or from before a restart) is no error; the caller is then named the old way.
//
// Bounded: at most maxSessions ids, the least recently used forgotten first, and an id unused for
// maxIdle is forgotten.
//
// Thread-safety: every operation takes one mutex; none blocks beyond it.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mcpkit/core/time_format.h"

namespace zulmo {

class CallerSessions {
 public:
  static constexpr std::size_t maxSessions = 1024;
  static constexpr std::chrono::hours maxIdle{24};

  explicit CallerSessions(NowFunction now = systemNow);

  // A new id (32 lower-case hex digits from the kernel's secure random source) naming `name`.
  std::string open(std::string name);
  // The name behind `id`, which counts as a use; nothing when the id is not known (any more).
  std::optional<std::string> name(std::string_view id);
  std::size_t size() const;

 private:
  struct Session {
    std::string name;
    TimePoint lastUsed;
    std::list<std::string>::iterator order;
  };
  void forgetIdle(TimePoint now);

  NowFunction now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
  std::list<std::string> order_;  // ids, most recently used first
};

}  // namespace zulmo
