// "clients.json" as ClientStore loads it (the object layout and the older array of names).
//
// Invariants: every loaded time lies within the years 1 to 9999, recent() is ordered, holds at most
// maxClients names of at most maxNameCharacters each; after one markSeen the rewritten file loads
// back to the same names (less the least recently seen one beyond maxClients), each time within a
// millisecond (times are stored as floating-point seconds), plus the new one.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/stores/client_store.h"

namespace {

using std::chrono::seconds;
constexpr zulmo::TimePoint kEarliest{seconds{-62135596800}};
constexpr zulmo::TimePoint kLatest{seconds{253402300799}};
constexpr zulmo::TimePoint kNow{seconds{1767601800}};

std::map<std::string, zulmo::TimePoint> byName(const std::vector<zulmo::SeenClient>& clients) {
  std::map<std::string, zulmo::TimePoint> result;
  for (const auto& client : clients) result.emplace(client.name, client.lastSeen);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "clients.json";
  fuzz::writeScratchFile(path, fuzz::asText(data, size));

  ClientStore store(path);
  const auto recent = store.recent();
  ZULMO_FUZZ_CHECK(recent.size() <= ClientStore::maxClients);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    ZULMO_FUZZ_CHECK(recent[i].lastSeen >= kEarliest && recent[i].lastSeen <= kLatest);
    ZULMO_FUZZ_CHECK(characterCount(recent[i].name) <= ClientStore::maxNameCharacters);
    if (i > 0) {
      const auto& before = recent[i - 1];
      ZULMO_FUZZ_CHECK(before.lastSeen > recent[i].lastSeen ||
                       (before.lastSeen == recent[i].lastSeen && before.name < recent[i].name));
    }
  }

  auto expected = byName(recent);
  store.markSeen("Fuzz client", kNow);
  expected.insert_or_assign("Fuzz client", kNow);
  const auto reloaded = byName(ClientStore(path).recent());
  ZULMO_FUZZ_CHECK(reloaded.size() == std::min(expected.size(), ClientStore::maxClients));
  ZULMO_FUZZ_CHECK(reloaded.count("Fuzz client") == 1);
  for (const auto& [name, time] : reloaded) {
    const auto found = expected.find(name);
    ZULMO_FUZZ_CHECK(found != expected.end());
    const auto drift = found->second > time ? found->second - time : time - found->second;
    ZULMO_FUZZ_CHECK(drift <= std::chrono::milliseconds{1});
  }
  return 0;
}
