/*
 * Tests ClientStore, which records the last time each named client was seen. It keeps these times
 * in a compact JSON object of seconds since 2001. The tests cover whether markSeen reports a new
 * name, including after a reload, and concurrent callers sharing writes. They also cover
 * microsecond round trips, reading the older array layout, newest-first ordering with name
 * tie-breaks, and tolerant loading. Finally they check that unwritable paths are ignored, that
 * name length and client count are bounded, and the default file location.
 */
#include "mcpkit/stores/client_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mcpkit/core/json_parse.h"
#include "tests/mcpkit/stores/store_test_util.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// 0001-01-01T00:00:00Z as seconds since 2001-01-01T00:00:00Z.
constexpr double kEarliestSeconds = -63113904000.0;
// The time that names from the older array layout receive, and the lowest time a loaded entry may
// have: one second earlier is skipped as out of range.
const TimePoint kEarliest = fromSecondsSinceReferenceDate(kEarliestSeconds);

TimePoint at(double secondsSince2001) { return fromSecondsSinceReferenceDate(secondsSince2001); }

// A file that cannot be parsed gives a null json value, so the comparisons that follow fail
// instead of throwing.
nlohmann::json fileJSON(const std::filesystem::path& path) {
  return parseJSON(test::readText(path)).value_or(nlohmann::json());
}

TEST(ClientStore, MarkSeenIsNewOnlyTheFirstTimeAlsoAfterAReload) {
  test::TempDir dir;
  const auto url = dir / "Zulmo" / "clients.json";
  // The fractional part checks that microseconds survive the reload.
  const TimePoint first = at(790000000.123456);
  const TimePoint later = first + seconds(5);
  {
    ClientStore store(url);
    EXPECT_TRUE(store.markSeen("Claude", first));
    EXPECT_FALSE(store.markSeen("Claude", later));
    EXPECT_TRUE(store.markSeen("Cursor", first));
  }
  ClientStore reloaded(url);
  EXPECT_FALSE(reloaded.markSeen("Cursor", later));
  EXPECT_TRUE(reloaded.markSeen("ChatGPT", first));
  // Claude and Cursor were refreshed to the same later time, so name order decides between them,
  // and ChatGPT at the earlier time comes last.
  EXPECT_EQ(reloaded.recent(),
            (std::vector<SeenClient>{{"Claude", later}, {"Cursor", later}, {"ChatGPT", first}}));
}

// Concurrent calls share writes, yet each returns only once the file holds its name.
TEST(ClientStore, ConcurrentMarksAreInTheFileWhenTheyReturn) {
  test::TempDir dir;
  const auto url = dir / "Zulmo" / "clients.json";
  ClientStore store(url);
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string name = "app " + std::to_string(t) + "." + std::to_string(i);
        store.markSeen(name, at(790000000.0 + i));
        // A fresh ClientStore reads only the file, so this checks what has been written, not the
        // shared store's memory.
        const auto saved = ClientStore(url).recent();
        if (std::none_of(saved.begin(), saved.end(),
                         [&](const SeenClient& client) { return client.name == name; })) {
          ++missing;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing, 0);
  // 8 threads times 10 distinct names gives 80 entries.
  EXPECT_EQ(ClientStore(url).recent().size(), 80u);
}

TEST(ClientStore, FileIsACompactObjectOfSecondsSince2001) {
  test::TempDir dir;
  ClientStore store(dir / "clients.json");
  store.markSeen("A", at(1.5));
  store.markSeen("B", at(-2.25));

  const auto text = test::readText(dir / "clients.json");
  // The file holds no spaces or newlines, so it was written without pretty-printing.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
  EXPECT_EQ(fileJSON(dir / "clients.json"), (nlohmann::json{{"A", 1.5}, {"B", -2.25}}));
  EXPECT_EQ(ClientStore(dir / "clients.json").recent(),
            (std::vector<SeenClient>{{"A", at(1.5)}, {"B", at(-2.25)}}));
}

TEST(ClientStore, TimesSurviveTheFileToTheMicrosecond) {
  test::TempDir dir;
  // The current time, the reference date itself, a negative time with a one-microsecond fraction,
  // and the earliest allowed time.
  const TimePoint times[] = {systemNow(), at(0), at(-1e6 + 0.000001), kEarliest};
  ClientStore store(dir / "clients.json");
  for (std::size_t i = 0; i < std::size(times); ++i) store.markSeen(std::to_string(i), times[i]);
  for (const auto& client : ClientStore(dir / "clients.json").recent()) {
    // Each name is the index of its time, so it selects the time the name was stored with.
    EXPECT_EQ(client.lastSeen, times[std::stoul(client.name)]) << client.name;
  }
}

TEST(ClientStore, OlderArrayLayoutSortsLastInNameOrderAndIsRewrittenAsAnObject) {
  test::TempDir dir;
  // The non-string 7 is dropped and the repeated Claude collapses to one entry. All three names
  // get kEarliest, so they sort by name.
  test::writeText(dir / "clients.json", R"(["Zed", "Claude", 7, "Alpha", "Claude"])");
  ClientStore store(dir / "clients.json");
  EXPECT_EQ(store.recent(), (std::vector<SeenClient>{
                                {"Alpha", kEarliest}, {"Claude", kEarliest}, {"Zed", kEarliest}}));

  EXPECT_TRUE(store.markSeen("New", at(100)));
  // A known name gives false even when its new time is earlier, and its time is replaced by 50.
  EXPECT_FALSE(store.markSeen("Zed", at(50)));
  EXPECT_EQ(store.recent(),
            (std::vector<SeenClient>{
                {"New", at(100)}, {"Zed", at(50)}, {"Alpha", kEarliest}, {"Claude", kEarliest}}));
  store.flush();
  // The json comparison ignores key order, so this checks only the names and their seconds.
  EXPECT_EQ(fileJSON(dir / "clients.json"), (nlohmann::json{{"New", 100.0},
                                                            {"Zed", 50.0},
                                                            {"Alpha", kEarliestSeconds},
                                                            {"Claude", kEarliestSeconds}}));
}

TEST(ClientStore, EqualTimesAreOrderedByName) {
  test::TempDir dir;
  ClientStore store(dir / "clients.json");
  const TimePoint same = at(10);
  store.markSeen("b", same);
  store.markSeen("a", same);
  store.markSeen("c", at(9));
  // Byte order puts uppercase "B" before lowercase "a" and "b".
  store.markSeen("B", same);
  EXPECT_EQ(store.recent(),
            (std::vector<SeenClient>{{"B", same}, {"a", same}, {"b", same}, {"c", at(9)}}));
}

TEST(ClientStore, UnusableFilesLoadEmptyAndBadEntriesAreSkipped) {
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::vector<std::string> names;  // in recent() order
  };
  // Each row is loaded from a fresh folder, and names lists the entries in recent() order. A file
  // that cannot be used as a whole gives no names, while a bad value inside an object drops only
  // its own entry.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"truncated", R"({"a": 1)", {}},
      {"number", "42", {}},
      {"text", R"("a")", {}},
      {"null", "null", {}},
      {"too deep", std::string(1000, '[') + std::string(1000, ']'), {}},
      {"not a number", R"({"a": "yesterday", "b": 2, "c": null, "d": true, "e": [1]})", {"b"}},
      {"out of range", R"({"a": 1e300, "b": -1e300, "c": -63113904001, "d": 3})", {"d"}},
      {"integer seconds", R"({"a": 3, "b": 4.5})", {"b", "a"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.file) test::writeText(dir / "clients.json", *c.file);
    std::vector<std::string> names;
    for (const auto& client : ClientStore(dir / "clients.json").recent()) {
      names.push_back(client.name);
    }
    EXPECT_EQ(names, c.names) << c.label;
  }
}

TEST(ClientStore, AFileThatCannotBeWrittenIsIgnored) {
  // A regular file in the path stops even root, unlike permission bits.
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  ClientStore store(dir / "file" / "Zulmo" / "clients.json");
  // The write fails because a regular file blocks the folder, but the in-memory record still
  // counts, so the second call gives false.
  EXPECT_TRUE(store.markSeen("Claude", at(1)));
  EXPECT_FALSE(store.markSeen("Claude", at(2)));
  EXPECT_EQ(store.recent(), (std::vector<SeenClient>{{"Claude", at(2)}}));
  EXPECT_EQ(test::readText(dir / "file"), "x");
}

TEST(ClientStore, NamesAreCutAtACharacterAndTheLeastRecentlySeenGoFirst) {
  test::TempDir dir;
  const auto file = dir / "clients.json";
  {
    ClientStore store(file);
    // 300 two-byte characters: cut after 256 of them, never inside one.
    std::string longName;
    // Each appended piece is one two-byte character, so 256 characters make the 512 bytes kept.
    for (int i = 0; i < 300; ++i) longName += "\xc3\xa9";
    EXPECT_TRUE(store.markSeen(longName, at(0)));
    // Cut to 256 characters, the longer name equals the stored one, so it is not new.
    EXPECT_FALSE(store.markSeen(longName + "more", at(1)));  // the same name once cut
    ASSERT_EQ(store.recent().size(), 1u);
    EXPECT_EQ(store.recent()[0].name, longName.substr(0, 512));

    // This adds maxClients plus 10 names with rising times on top of the long name. The 11 oldest
    // are dropped: the long name at 0 and apps 0 to 9 at 10 to 19.
    for (std::size_t i = 0; i < ClientStore::maxClients + 10; ++i) {
      store.markSeen("app " + std::to_string(i), at(10.0 + static_cast<double>(i)));
    }
    const auto kept = store.recent();
    ASSERT_EQ(kept.size(), ClientStore::maxClients);
    EXPECT_EQ(kept.front().name, "app " + std::to_string(ClientStore::maxClients + 9));
    EXPECT_EQ(kept.back().name, "app 10");  // the long name and apps 0 to 9 were the oldest
    // A name seen again is refreshed, not dropped, even when it was the oldest.
    EXPECT_FALSE(store.markSeen("app 10", at(1e6)));
    // The newcomer pushes the count past maxClients, which drops app 11, now the oldest. app 10 is
    // second, behind the newcomer.
    EXPECT_TRUE(store.markSeen("newcomer", at(1e6 + 1)));
    EXPECT_EQ(store.recent()[1].name, "app 10");
    EXPECT_EQ(store.recent().back().name, "app 12");
  }
  EXPECT_EQ(fileJSON(file).size(), ClientStore::maxClients);

  // A file written before the bounds (or by hand) is bounded when loaded.
  nlohmann::json big = nlohmann::json::object();
  // This writes 400 entries with times 0 to 399, plus a 1000-character name at time 1000. Loading
  // keeps the newest maxClients: the long name first, cut to 256 characters, followed by the
  // maxClients minus 1 highest old entries, down to old 401 minus maxClients.
  for (int i = 0; i < 400; ++i) big["old " + std::to_string(i)] = i;
  big[std::string(1000, 'x')] = 1000;
  test::writeText(file, big.dump());
  ClientStore loaded(file);
  const auto kept = loaded.recent();
  ASSERT_EQ(kept.size(), ClientStore::maxClients);
  EXPECT_EQ(kept.front().name, std::string(256, 'x'));
  EXPECT_EQ(kept.back().name, "old " + std::to_string(400 - ClientStore::maxClients + 1));
}

TEST(ClientStore, DefaultURLIsBesideTheAccessKey) {
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", "/data/zulmo");
  EXPECT_EQ(ClientStore::defaultURL(), "/data/zulmo/clients.json");
  // The name constant checked here is the store's unknownName.
  EXPECT_EQ(ClientStore::unknownName, "An app");
}

}  // namespace
}  // namespace zulmo
