/*
 * Tests UsageStore, which counts tool calls per local calendar day and keeps the counts in a
 * compact JSON file of day keys, each mapping tool names to counts. Most tests open a store on a
 * path in a temporary folder with the zone fixed, call record with times from localTime, and then
 * check snapshot, the file's text, or a second store opened on the same path. Together they pin
 * down how malformed files load, and saving on flush, on destruction and on each record. They also
 * cover counting from several threads, rewriting a file that was removed or changed underneath the
 * store, and turning day keys into local midnights and back.
 */
#include "mcpkit/activity/usage_store.h"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/mcpkit/activity/time_zone_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::localTime;
using test::readText;
using test::writeText;

class UsageStoreTest : public ::testing::Test {
 protected:
  // The zone is fixed so that localTime and the store's day keys use the same local days wherever
  // the tests run; 23:59 and 00:01 fall on different days only because both are read in this zone.
  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::TempDir folder_;
  // gtest builds a new fixture object for each test, so folder_ and path_ are new for each test
  // too.
  std::filesystem::path path_ = folder_ / "Zulmo" / "usage.json";
};

// 23:59 on the 5th and 00:01 on the 6th get different keys, so counting goes by local calendar
// day, not by 24-hour span; a second store reading the path after flush must see the same map.
TEST_F(UsageStoreTest, RecordsPerLocalDayAndSaves) {
  UsageStore store(path_);
  store.record("mac_status", localTime(2026, 1, 5, 23, 59));
  store.record("mac_status", localTime(2026, 1, 6, 0, 1));
  store.record("mac_uptime", localTime(2026, 1, 6, 0, 2));
  const UsageDays expected = {{"2026-01-05", {{"mac_status", 1}}},
                              {"2026-01-06", {{"mac_status", 1}, {"mac_uptime", 1}}}};
  EXPECT_EQ(store.snapshot(), expected);
  store.flush();
  EXPECT_EQ(UsageStore(path_).snapshot(), expected);
  // Compact JSON: one object of days, each an object of counts.
  const auto text = readText(path_);
  // The day keys and tool names here contain no spaces, so any space in the text would come from
  // indentation or padding in the output.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // The text is compared as parsed JSON, so the order of keys in the text is not checked here.
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json::parse(
                R"({"2026-01-05":{"mac_status":1},"2026-01-06":{"mac_status":1,"mac_uptime":1}})"));
}

TEST_F(UsageStoreTest, LoadingIsTolerant) {
  struct Case {
    std::string name;
    std::string file;
    UsageDays days;
  };
  // Each case is the whole file; anything other than an object of objects loads as empty rather
  // than failing. Among counts, only JSON integers that fit a signed 64-bit count survive: "b" is
  // a string, "c" a fraction, "d" null and "f" is 2^64-1, above INT64_MAX, so all four are dropped
  // while the negative "e" is kept as it is.
  const Case cases[] = {
      {"array", R"(["2026-01-05"])", {}},
      {"not JSON", "{", {}},
      {"empty", "", {}},
      {"non-integer counts skipped",
       R"({"2026-01-05":{"a":2,"b":"3","c":1.5,"d":null,"e":-1,"f":18446744073709551615}})",
       {{"2026-01-05", {{"a", 2}, {"e", -1}}}}},
      {"days that are not objects skipped",
       R"({"2026-01-05":3,"2026-01-06":{"a":1}})",
       {{"2026-01-06", {{"a", 1}}}}},
  };
  for (const auto& c : cases) {
    writeText(path_, c.file);
    EXPECT_EQ(UsageStore(path_).snapshot(), c.days) << c.name;
  }
  // A path with no file behind it also loads as empty.
  EXPECT_EQ(UsageStore(folder_ / "missing.json").snapshot(), UsageDays{});
}

TEST_F(UsageStoreTest, AnArrayFileIsReplacedAtTheNextRecord) {
  // An array file loads as empty, and the first save replaces it with the object form instead of
  // keeping any of the old content.
  writeText(path_, R"(["old"])");
  UsageStore store(path_);
  store.record("mac_status", localTime(2026, 1, 5, 12, 0));
  store.flush();
  EXPECT_EQ(nlohmann::json::parse(readText(path_)),
            nlohmann::json::parse(R"({"2026-01-05":{"mac_status":1}})"));
}

TEST_F(UsageStoreTest, WriteFailuresKeepTheCounts) {
  // "blocker" is a plain file, so folder_/blocker/usage.json can never be created; the save fails,
  // yet both records stay in memory and flush does not throw.
  writeText(folder_ / "blocker", "x");
  UsageStore store(folder_ / "blocker" / "usage.json");
  store.record("mac_status", localTime(2026, 1, 5, 12, 0));
  store.record("mac_status", localTime(2026, 1, 5, 12, 0));
  store.flush();
  EXPECT_EQ(store.snapshot().at("2026-01-05").at("mac_status"), 2);
}

TEST_F(UsageStoreTest, ClosingTheStoreSavesWhatIsPending) {
  {
    // The store goes out of scope right after 20 records with no flush; a new store reading 20
    // shows that destruction saves what was pending.
    UsageStore store(path_);
    for (int i = 0; i < 20; ++i) store.record("mac_status", localTime(2026, 1, 5, 12, 0));
  }
  EXPECT_EQ(UsageStore(path_).snapshot().at("2026-01-05").at("mac_status"), 20);
}

TEST_F(UsageStoreTest, ConcurrentRecordsAllCount) {
  UsageStore store(path_);
  std::vector<std::thread> threads;
  // 4 threads times 50 records make 200 only if no increment is lost, both in memory and in the
  // saved file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) store.record("mac_status", localTime(2026, 1, 5, 12, 0));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.snapshot().at("2026-01-05").at("mac_status"), 200);
  store.flush();
  EXPECT_EQ(UsageStore(path_).snapshot().at("2026-01-05").at("mac_status"), 200);
}

// The request service audits a call after recording it, so the file must never be behind.
TEST_F(UsageStoreTest, EachRecordIsInTheFileWhenItReturns) {
  UsageStore store(path_);
  for (int i = 1; i <= 3; ++i) {
    store.record("mac_status", localTime(2026, 1, 5, 12, 0));
    // A fresh store opened after each record reads count i, so each record is on disk before
    // record returns, with no flush.
    EXPECT_EQ(UsageStore(path_).snapshot().at("2026-01-05").at("mac_status"), i);
  }
}

// A file removed or moved away while the store runs is written anew at its place.
TEST_F(UsageStoreTest, AFileGoneFromItsPlaceIsWrittenAnew) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
      cases = {
          {"removed", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
          {"moved away",
           [](const std::filesystem::path& path) {
             std::filesystem::rename(path, path.parent_path() / "moved.json");
           }},
      };
  for (const auto& [name, change] : cases) {
    // Each case gets its own TempDir, so the moved.json left by one case is not seen by the other.
    test::TempDir folder;
    const auto path = folder / "usage.json";
    UsageStore store(path);
    store.record("mac_status", localTime(2026, 1, 5, 12, 0));
    // After the first record the file exists; change removes or renames it, and the second record
    // must write a whole file at path holding 2, the count kept in memory, not 1.
    change(path);
    store.record("mac_status", localTime(2026, 1, 5, 12, 0));
    EXPECT_EQ(nlohmann::json::parse(readText(path)),
              nlohmann::json::parse(R"({"2026-01-05":{"mac_status":2}})"))
        << name;
  }
}

// A record writes only the last day's text again when it can; the file is always the whole
// text, whatever the record changed: a count gaining a digit, a new tool, an earlier day, a new
// day, a file another program wrote over in place.
TEST_F(UsageStoreTest, TheFileIsTheWholeTextAfterEveryRecord) {
  // Builds 28 days of February 2025, each holding mac_status 3, so the file is long and today's
  // day comes last after all of them.
  std::string history = "{";
  for (int day = 1; day <= 28; ++day) {
    history += (day > 1 ? "," : "") + std::string("\"2025-02-") + (day < 10 ? "0" : "") +
               std::to_string(day) + R"(":{"mac_status":3})";
  }
  writeText(path_, history + "}");
  UsageStore store(path_);
  const auto check = [&](const std::string& step) {
    // After each step the file must equal, byte for byte, the compact dump of the in-memory map,
    // whichever part of the text the store chose to rewrite.
    EXPECT_EQ(readText(path_), nlohmann::json(store.snapshot()).dump()) << step;
  };
  const auto today = localTime(2026, 1, 5, 12, 0);
  // 11 calls take today's count from 1 to 11, so one step makes the number one digit longer.
  for (int i = 0; i < 11; ++i) {
    store.record("mac_uptime", today);
    check("call " + std::to_string(i));
  }
  store.record("mac_status", today);
  check("another tool");
  // A day earlier than the last one changes text in the middle of the file, not only in the last
  // day's part.
  store.record("mac_status", localTime(2025, 2, 3, 12, 0));
  check("an earlier day");
  store.record("mac_uptime", today);
  check("the last day after an earlier one");
  // Another writer overwrites the file in place, so the next record cannot rely on the text it
  // wrote before still being there.
  writeText(path_, "{}");  // the same file, shorter
  store.record("mac_uptime", today);
  check("after a shorter write in place");
  writeText(path_, history + "," + history + "}");  // and longer
  store.record("mac_uptime", today);
  check("after a longer write in place");
  // 00:00 on the 6th opens a new last day after the 5th.
  store.record("mac_uptime", localTime(2026, 1, 6, 0, 0));
  check("a new day");
}

// The key follows each call's own time across midnight, forward and back (a clock set back).
TEST_F(UsageStoreTest, EachCallCountsOnItsOwnDay) {
  UsageStore store(path_);
  // lastSecond is 23:59:59.999 on the 5th, one millisecond before midnight; the sequence crosses
  // midnight forward and back, giving 2 on the 5th and 3 on the 6th, so times need not increase.
  const auto lastSecond = localTime(2026, 1, 5, 23, 59) + std::chrono::milliseconds(59999);
  const auto midnight = localTime(2026, 1, 6, 0, 0);
  for (const auto time : {lastSecond, midnight, lastSecond, midnight, midnight}) {
    store.record("mac_status", time);
  }
  const UsageDays expected = {{"2026-01-05", {{"mac_status", 2}}},
                              {"2026-01-06", {{"mac_status", 3}}}};
  EXPECT_EQ(store.snapshot(), expected);
}

TEST_F(UsageStoreTest, DayKeysReadBack) {
  // dayKey gives the "YYYY-MM-DD" of a time's local day; day parses such a key back to that day's
  // local midnight and gives an empty result for anything else.
  EXPECT_EQ(UsageStore::dayKey(localTime(2026, 1, 5, 23, 59)), "2026-01-05");
  EXPECT_EQ(UsageStore::dayKey(localTime(2026, 1, 6, 0, 1)), "2026-01-06");
  EXPECT_EQ(UsageStore::day("2026-01-05"), localTime(2026, 1, 5, 0, 0));
  EXPECT_EQ(UsageStore::day("2026-03-29"), localTime(2026, 3, 29, 0, 0));
  // Rejected: empty, a one-digit month, month 13 or 00, 30 February, other separators, trailing
  // text and a leading space, so only zero-padded keys of real dates parse.
  for (const char* bad : {"", "2026-1-05", "2026-13-01", "2026-02-30", "2026-00-10", "2026/01/05",
                          "2026-01-05T00", "abcd-ef-gh", " 2026-01-05"}) {
    EXPECT_FALSE(UsageStore::day(bad)) << bad;
  }
  // 2024 is a leap year, so 29 February is a real date and parses.
  EXPECT_TRUE(UsageStore::day("2024-02-29"));
}

}  // namespace
}  // namespace zulmo
