/*
 * Tests PermissionStore, which keeps a PermissionState for each id in a JSON object file and tells
 * observers about changes. When no file exists yet, a map of EarlierUse callbacks decides once
 * which ids start as granted. A marker beside the file, named by checkedMarker, records that this
 * check has run. Once the marker exists, a missing file means nothing has been answered, not that
 * the check should run again. An existing file, even a broken one, always wins over the callbacks.
 */
#include "mcpkit/stores/permission_store.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/platform/atomic_file.h"
#include "tests/mcpkit/stores/store_test_util.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using States = std::map<std::string, PermissionState>;

// Reads the two ids the tests use into a map, so a whole state can be compared at once.
States statesOf(const PermissionStore& store) {
  return {{"reminders", store.state("reminders")}, {"notes", store.state("notes")}};
}

constexpr auto kNotRequested = PermissionState::notRequested;
constexpr auto kGranted = PermissionState::granted;
constexpr auto kDenied = PermissionState::denied;

TEST(PermissionStore, LoadsAnswersTolerantly) {
  struct Case {
    const char* label;
    std::string file;
    States expected;
  };
  const Case cases[] = {
      {"empty file", "", {{"reminders", kNotRequested}, {"notes", kNotRequested}}},
      {"not an object", R"(["granted"])", {{"reminders", kNotRequested}, {"notes", kNotRequested}}},
      {"answers",
       R"({"reminders": "granted", "notes": "denied"})",
       {{"reminders", kGranted}, {"notes", kDenied}}},
      {"other case, other kinds, notApplicable dropped",
       R"({"reminders": "Granted", "notes": "notApplicable", "x": 1})",
       {{"reminders", kNotRequested}, {"notes", kNotRequested}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // writeFileAtomically gives a false value on success. Every row, even the empty one, leaves a
    // file in place, so the reminders callback must have no effect.
    ASSERT_FALSE(writeFileAtomically(dir / "permissions.json", c.file));
    // A file that exists, even a broken one, is never replaced by the migration's guess.
    const PermissionStore store(dir / "permissions.json", {{"reminders", [] { return true; }}});
    EXPECT_EQ(statesOf(store), c.expected) << c.label;
  }
}

TEST(PermissionStore, AnswersSurviveARestartAndAreTold) {
  test::TempDir dir;
  const auto file = dir / "Zulmo" / "permissions.json";
  std::vector<std::pair<std::string, PermissionState>> told;
  {
    PermissionStore store(file);
    store.observe(
        [&](const std::string& id, PermissionState state) { told.emplace_back(id, state); });
    EXPECT_FALSE(store.set("reminders", kGranted));
    // Setting the same state again is no change, so the observer is not called.
    EXPECT_FALSE(store.set("reminders", kGranted));  // no change: not told again
    EXPECT_FALSE(store.set("notes", kDenied));
    // notApplicable removes the entry, and the observer is told notRequested, which is what the id
    // now reads as.
    EXPECT_FALSE(store.set("notes", PermissionState::notApplicable));  // forgotten
  }
  EXPECT_EQ(told, (std::vector<std::pair<std::string, PermissionState>>{
                      {"reminders", kGranted}, {"notes", kDenied}, {"notes", kNotRequested}}));
  // The permissions file is readable and writable by its owner only.
  EXPECT_EQ(test::modeOf(file), 0600u);
  const PermissionStore again(file);
  EXPECT_EQ(statesOf(again), (States{{"reminders", kGranted}, {"notes", kNotRequested}}));
}

// A data folder from before the file existed: what earlier versions used counts as allowed,
// decided once.
TEST(PermissionStore, MigrationDecidesOnceFromEarlierUse) {
  test::TempDir dir;
  const auto file = dir / "permissions.json";
  int asked = 0;
  bool remindersUsed = true;
  const std::map<std::string, PermissionStore::EarlierUse> earlier{
      {"reminders",
       [&] {
         ++asked;
         return remindersUsed;
       }},
      {"notes", [] { return false; }},
  };
  {
    const PermissionStore store(file, earlier);
    EXPECT_EQ(statesOf(store), (States{{"reminders", kGranted}, {"notes", kNotRequested}}));
  }
  // The callback ran once in the first store. The notes callback returned false, so notes stayed
  // notRequested.
  EXPECT_EQ(asked, 1);
  remindersUsed = false;
  const PermissionStore later(file, earlier);
  EXPECT_EQ(later.state("reminders"), kGranted);
  // The file now exists, so the callback's new answer is never asked for and the saved grant
  // stands.
  EXPECT_EQ(asked, 1);  // the file now decides
}

// Denied, then the file deleted by hand: nothing is answered, so the user is asked again; the
// earlier data does not grant it a second time.
TEST(PermissionStore, AFileDeletedAfterTheCheckMeansNotAnswered) {
  test::TempDir dir;
  const auto file = dir / "permissions.json";
  int asked = 0;
  const std::map<std::string, PermissionStore::EarlierUse> earlier{{"reminders", [&] {
                                                                      ++asked;
                                                                      return true;
                                                                    }}};
  {
    PermissionStore store(file, earlier);
    EXPECT_EQ(store.state("reminders"), kGranted);
    ASSERT_FALSE(store.set("reminders", PermissionState::denied));
  }
  // The migration left its marker, which outlives the permissions file.
  EXPECT_TRUE(std::filesystem::exists(PermissionStore::checkedMarker(file)));
  std::filesystem::remove(file);
  const PermissionStore later(file, earlier);
  // The marker shows the check already ran, so the missing file gives notRequested and the
  // callback is not called again.
  EXPECT_EQ(later.state("reminders"), kNotRequested);
  EXPECT_EQ(asked, 1);
}

// A folder whose file was written before the check was recorded: the check counts as run.
TEST(PermissionStore, AnExistingFileRecordsTheCheck) {
  test::TempDir dir;
  const auto file = dir / "permissions.json";
  // Writes a denial so a file exists, then removes the marker to imitate a folder from before
  // markers.
  ASSERT_FALSE(PermissionStore(file).set("notes", PermissionState::denied));
  std::filesystem::remove(PermissionStore::checkedMarker(file));
  {
    // The existing file decides, and the constructor writes the marker anyway.
    const PermissionStore store(file, {{"notes", [] { return true; }}});
  }
  EXPECT_TRUE(std::filesystem::exists(PermissionStore::checkedMarker(file)));
  std::filesystem::remove(file);
  // With the marker back and the file gone, the callback's true is not used.
  EXPECT_EQ(PermissionStore(file, {{"notes", [] { return true; }}}).state("notes"), kNotRequested);
}

}  // namespace
}  // namespace zulmo
