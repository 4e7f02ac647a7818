// "usage.json" as UsageStore loads it, and the Stats figures computed from what it loaded.
//
// Invariants: after one record the rewritten file loads back to exactly the loaded counts plus that
// one use (a count at the top of the int64 range stays there); the summary's recent window is
// as long as asked, and its top list ordered.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/activity/usage_summary.h"

namespace {

constexpr zulmo::TimePoint kNow{std::chrono::seconds{1767601800}};  // 2026-01-05T08:30:00Z

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zulmo::fuzz::useUTC();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "usage.json";
  fuzz::writeScratchFile(path, fuzz::asText(data, size));

  UsageDays expected;
  {
    UsageStore store(path);
    expected = store.snapshot();
    for (const auto& [key, tools] : expected) (void)UsageStore::day(key);

    const UsageSummary summary(expected, kNow, 30, 5);
    ZULMO_FUZZ_CHECK(summary.recent.size() == 30);
    ZULMO_FUZZ_CHECK(summary.topTools.size() <= 5);
    for (std::size_t i = 1; i < summary.topTools.size(); ++i) {
      ZULMO_FUZZ_CHECK(summary.topTools[i - 1].count >= summary.topTools[i].count);
    }

    store.record("mac_status", kNow);
    store.flush();
  }
  auto& count = expected[UsageStore::dayKey(kNow)]["mac_status"];
  if (count < INT64_MAX) ++count;
  ZULMO_FUZZ_CHECK(UsageStore(path).snapshot() == expected);
  return 0;
}
