#include "mcpkit/stores/client_store.h"

#include <algorithm>
#include <cmath>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/private_files.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

using std::chrono::seconds;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the span a date-time can be written in.
constexpr TimePoint kEarliest{seconds{-62135596800}};
constexpr TimePoint kLatest{seconds{253402300799}};

// A stored number outside the dates the app can show is skipped like any other bad entry; it
// also keeps the conversion to microseconds from overflowing.
std::optional<TimePoint> timeFromNumber(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < secondsSinceReferenceDate(kEarliest) ||
      number > secondsSinceReferenceDate(kLatest)) {
    return std::nullopt;
  }
  return std::clamp(fromSecondsSinceReferenceDate(number), kEarliest, kLatest);
}

std::string cutName(std::string_view name) {
  return std::string(prefixCharacters(name, ClientStore::maxNameCharacters));
}

// Drops the least recently seen names (equal times: the last by name) beyond maxClients, never
// `keep`.
void dropOldest(std::map<std::string, TimePoint>& seen, const std::string* keep) {
  while (seen.size() > ClientStore::maxClients) {
    auto oldest = seen.end();
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if (keep && it->first == *keep) continue;
      if (oldest == seen.end() || it->second <= oldest->second) oldest = it;
    }
    seen.erase(oldest);
  }
}

std::map<std::string, TimePoint> bounded(std::map<std::string, TimePoint> loaded) {
  std::map<std::string, TimePoint> seen;
  for (auto& [name, time] : loaded) {
    // Names that are the same once cut keep the latest time.
    auto [slot, added] = seen.try_emplace(cutName(name), time);
    if (!added) slot->second = std::max(slot->second, time);
  }
  if (seen.size() > ClientStore::maxClients) {
    // One pass: newest first, keep the first maxClients.
    std::vector<std::pair<TimePoint, std::string>> order;
    order.reserve(seen.size());
    for (auto& [name, time] : seen) order.emplace_back(time, name);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    order.resize(ClientStore::maxClients);
    std::map<std::string, TimePoint> kept;
    for (auto& [time, name] : order) kept.emplace(std::move(name), time);
    return kept;
  }
  return seen;
}

std::map<std::string, TimePoint> decode(const std::optional<std::string>& bytes) {
  std::map<std::string, TimePoint> seen;
  if (!bytes) return seen;
  const auto document = parseJSON(*bytes);
  if (!document) return seen;
  if (document->is_object()) {
    // Tolerant: an entry whose value is no usable number is dropped, the others are kept.
    for (const auto& [name, value] : document->items()) {
      if (auto time = timeFromNumber(value)) seen.emplace(name, *time);
    }
  } else if (document->is_array()) {
    // The older layout: names only, taken as seen at the earliest time so they sort last.
    for (const auto& item : *document) {
      if (item.is_string()) seen.insert_or_assign(item.get<std::string>(), kEarliest);
    }
  }
  return bounded(std::move(seen));
}

}  // namespace

ClientStore::ClientStore(std::filesystem::path url, std::optional<boost::asio::any_io_executor> io)
    : url_(std::move(url)),
      seen_(decode(readRegularFile(url_, kMaxStoreFileBytes))),
      deferred_(
          saveDelay, [this] { save(); }, std::move(io)) {}

std::filesystem::path ClientStore::defaultURL() { return AppPaths::fromEnvironment().clients(); }

bool ClientStore::markSeen(const std::string& rawName, TimePoint at) {
  const std::string name = cutName(rawName);
  bool isNew;
  {
    std::lock_guard lock(mutex_);
    isNew = seen_.insert_or_assign(name, at).second;
    if (isNew) dropOldest(seen_, &name);
  }
  if (isNew) {
    save();
  } else {
    deferred_.schedule();
  }
  return isNew;
}

void ClientStore::flush() { deferred_.flush(); }

void ClientStore::save() {
  std::lock_guard writing(writeMutex_);
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [client, time] : seen_) document[client] = secondsSinceReferenceDate(time);
    bytes = dumpJSON(document);
  }
  // The in-memory map is the truth; a file that cannot be written is retried at the next save.
  // Unsynced: rewritten often, and a lost last-seen time costs little.
  (void)createDirectories(url_.parent_path());
  (void)writeFileAtomically(url_, bytes, kPrivateFileMode, WriteDurability::unsynced);
}

std::vector<SeenClient> ClientStore::recent() const {
  std::vector<SeenClient> clients;
  {
    std::lock_guard lock(mutex_);
    clients.reserve(seen_.size());
    for (const auto& [name, time] : seen_) clients.push_back({name, time});
  }
  std::sort(clients.begin(), clients.end(), [](const SeenClient& a, const SeenClient& b) {
    if (a.lastSeen != b.lastSeen) return a.lastSeen > b.lastSeen;
    return a.name < b.name;
  });
  return clients;
}

}  // namespace zulmo
