#pragma once
// ClientStore: the names of apps that talked to the server and when ("clients.json").
// Thread-safety: every operation is serialised by one mutex, which is not held while the file is
// written. markSeen() of a new name blocks until the file holds it (blocking work, but once per
// app); a later time of a known name reaches the file within saveDelay (DeferredSave), and at the
// latest when the store is destroyed or flushed.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/time_format.h"
#include "mcpkit/stores/deferred_save.h"
#include "mcpkit/stores/seen_client.h"

namespace zulmo {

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
  // `io`, when given, times the deferred saves and runs them on its background lane.
  explicit ClientStore(std::filesystem::path url,
                       std::optional<boost::asio::any_io_executor> io = std::nullopt);
  static std::filesystem::path defaultURL();

  // How long a new last-seen time of a known name may wait for the file.
  static constexpr std::chrono::milliseconds saveDelay{1000};

  // Records the time; true when the name was new. A new name is in the file when this returns,
  // so the app is never announced before it is recorded; a known name's time is saved within
  // saveDelay. The file is rewritten whole (folder created 0700 when missing; write failures are
  // ignored, the map in memory stays the truth; WriteDurability::unsynced).
  // The name is cut to maxNameCharacters; beyond maxClients names the least recently seen other
  // one is dropped.
  bool markSeen(const std::string& name, TimePoint at);
  // Writes what is not in the file yet and returns when it is.
  void flush();
  // Most recently seen first; equal times by name.
  std::vector<SeenClient> recent() const;

 private:
  void save();

  std::filesystem::path url_;
  mutable std::mutex mutex_;
  std::map<std::string, TimePoint> seen_;
  std::mutex writeMutex_;  // one rewrite at a time, so the last rename holds the latest map
  DeferredSave deferred_;  // last, so that it saves before the rest is destroyed
};

}  // namespace zulmo
