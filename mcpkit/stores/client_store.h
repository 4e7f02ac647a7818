#pragma once
// ClientStore: the names of apps that talked to the server and when ("clients.json").
// Thread-safety: every operation is serialised by one mutex, which is not held while the file is
// written. markSeen() blocks until the file holds its change: blocking work.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mcpkit/core/time_format.h"
#include "mcpkit/stores/group_commit.h"

namespace zulmo {

struct SeenClient {
  std::string name;
  TimePoint lastSeen;
  bool operator==(const SeenClient&) const = default;
};

class ClientStore {
 public:
  static constexpr std::string_view unknownName = "An app";
  // Longer names are cut to this many characters; at most maxClients names are kept, those seen
  // least recently are dropped first.
  static constexpr std::size_t maxNameCharacters = 256;
  static constexpr std::size_t maxClients = 256;

  // Loads the object layout, or the older array-of-names layout (names then count as seen at the
  // earliest representable time); anything else loads as empty. Entries that are not usable
  // (a value that is no number or lies outside years 1 to 9999, an array item that is no text)
  // are dropped and the rest is kept; names are cut and the count bounded as markSeen does.
  explicit ClientStore(std::filesystem::path url);
  static std::filesystem::path defaultURL();

  // Records the time, rewrites the file (folder created 0700 when missing; write failures are
  // ignored, the map in memory stays the truth; the write is WriteDurability::unsynced, as it
  // happens on every answered request); true when the name was new. Returns once a write that
  // includes this change has finished; concurrent calls share writes (GroupCommit).
  // The name is cut to maxNameCharacters; beyond maxClients names the least recently seen other
  // one is dropped.
  bool markSeen(const std::string& name, TimePoint at);
  // Most recently seen first; equal times by name.
  std::vector<SeenClient> recent() const;

 private:
  std::filesystem::path url_;
  mutable std::mutex mutex_;
  std::map<std::string, TimePoint> seen_;
  GroupCommit commit_;
};

}  // namespace zulmo
