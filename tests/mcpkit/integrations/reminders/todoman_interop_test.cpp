// todoman and Zulmo on the same vdir: each reads what the other wrote. Needs the todoman program
// (Debian's package; CI installs it); skipped when it is not on PATH.
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/platform/shell.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::args;
using test::at;
using test::findProgram;
using test::runTask;

std::int64_t epoch(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

class TodomanInteropTest : public ::testing::Test {
 protected:
  void TearDown() override { test::validateWrittenFiles(root_); }

  void SetUp() override {
    todoman_ = findProgram("todoman");
    if (!todoman_) GTEST_SKIP() << "todoman is not on PATH";
    const fs::path config = dir_.path() / "config";
    test::writeText(config / "todoman" / "config.py",
                    "path = \"" + root_.string() +
                        "/*\"\n"
                        "date_format = \"%Y-%m-%d\"\n"
                        "time_format = \"%H:%M\"\n"
                        "default_list = \"Reminders\"\n"
                        "cache_path = \"" +
                        (dir_.path() / "cache" / "todoman.sqlite3").string() + "\"\n");
    configHome_.emplace("XDG_CONFIG_HOME", config.string());
    ASSERT_EQ(runTask(provider_->requestPermission()), PermissionState::granted);
  }

  std::string todoman(const std::vector<std::string>& arguments) {
    const Shell::Result result = Shell::runBlocking(*todoman_, arguments, std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // Every task todoman sees, done or not, in its stable JSON form.
  nlohmann::json todomanTasks() {
    return nlohmann::json::parse(todoman({"--porcelain", "list", "--status", "ANY"}));
  }

  static const nlohmann::json& titled(const nlohmann::json& items, const char* key,
                                      const std::string& title) {
    for (const auto& item : items) {
      if (item.value(key, "") == title) return item;
    }
    ADD_FAILURE() << "nothing titled " << title;
    static const nlohmann::json none = nlohmann::json::object();
    return none;
  }

  nlohmann::json zulmo(const std::string& tool, std::string_view arguments = "{}") {
    const ToolResult result = runTask(provider_->call(tool, args(arguments)));
    EXPECT_FALSE(result.failed()) << *result.firstText();
    return result.failed() ? nlohmann::json() : nlohmann::json::parse(*result.firstText());
  }

  // Searches every .ics file under root_ for a UID line. The CRLF after the id keeps a longer UID
  // that begins with it from matching.
  std::string fileOf(const std::string& uid) {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().extension() != ".ics") continue;
      const std::string text = test::readText(entry.path());
      if (text.find("UID:" + uid + "\r\n") != std::string::npos) return text;
    }
    ADD_FAILURE() << "no file holds " << uid;
    return "";
  }

  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::ScopedEnvironment locale_{"LC_ALL", "C.UTF-8"};
  // Set only in SetUp, after the skip check, so a skipped test leaves XDG_CONFIG_HOME alone.
  std::optional<test::ScopedEnvironment> configHome_;
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "vdir";
  std::shared_ptr<RemindersProvider> provider_ =
      makeVdirRemindersProvider(root_, [] { return std::nullopt; });
  std::optional<std::string> todoman_;
};

TEST_F(TodomanInteropTest, TodomanListsWhatZulmoAdded) {
  zulmo("add_reminder", R"({"title":"Pay rent","due_date":"2026-09-01","priority":"high"})");
  zulmo(
      "add_reminder",
      R"({"title":"Call Mo","due_date":"2026-09-02T09:00:00Z","priority":"low","notes":"About the trip","location":"Office"})");
  const auto done = zulmo("add_reminder", R"({"title":"Book tickets","priority":"medium"})");
  zulmo("complete_reminder", R"({"id":")" + done["id"].get<std::string>() + R"("})");

  const nlohmann::json tasks = todomanTasks();
  ASSERT_EQ(tasks.size(), 3u);
  const auto& rent = titled(tasks, "summary", "Pay rent");
  EXPECT_EQ(rent["list"], "Reminders");
  EXPECT_EQ(rent["due"], epoch(at("2026-08-31T22:00:00Z")));  // the local day
  EXPECT_EQ(rent["priority"], 1);
  EXPECT_EQ(rent["completed"], false);
  const auto& call = titled(tasks, "summary", "Call Mo");
  EXPECT_EQ(call["due"], epoch(at("2026-09-02T09:00:00Z")));
  EXPECT_EQ(call["priority"], 9);
  EXPECT_EQ(call["description"], "About the trip");
  EXPECT_EQ(call["location"], "Office");
  const auto& tickets = titled(tasks, "summary", "Book tickets");
  EXPECT_EQ(tickets["priority"], 5);
  EXPECT_EQ(tickets["completed"], true);
  EXPECT_FALSE(tickets["completed_at"].is_null());

  // And todoman can change Zulmo's files in turn.
  todoman({"done", std::to_string(call["id"].get<int>())});
  // Call Mo and Book tickets are now both done, so the completed filter gives two.
  const auto mine = zulmo("list_reminders", R"({"completed":true})");
  EXPECT_EQ(mine.size(), 2u);
  EXPECT_EQ(titled(mine, "title", "Call Mo")["isCompleted"], true);
}

TEST_F(TodomanInteropTest, ZulmoChangesATaskTodomanCreatedAndKeepsItsOtherProperties) {
  // 10:00 Berlin summer time on 5 September is 08:00 UTC, the dueDate the provider reports below.
  todoman({"new", "-l", "Reminders", "--due", "2026-09-05 10:00", "--priority", "medium",
           "--location", "Garden", "Water plants"});

  const auto listed = zulmo("list_reminders");
  ASSERT_EQ(listed.size(), 1u);
  const auto& created = listed[0];
  EXPECT_EQ(created["title"], "Water plants");
  EXPECT_EQ(created["dueDate"], "2026-09-05T08:00:00Z");
  EXPECT_EQ(created["allDay"], false);
  EXPECT_EQ(created["priority"], "medium");
  EXPECT_EQ(created["location"], "Garden");
  EXPECT_EQ(created["list"], "Reminders");
  const std::string id = created["id"];
  const std::string before = fileOf(id);
  ASSERT_NE(before.find("SEQUENCE:1\r\n"), std::string::npos);

  zulmo(
      "edit_reminder",
      R"({"id":")" + id +
          R"(","title":"Water the plants","notes":"Use the can","priority":"high","alarm_minutes_before":15})");
  const auto completed = zulmo("complete_reminder", R"({"id":")" + id + R"("})");
  EXPECT_EQ(completed["isCompleted"], true);
  EXPECT_EQ(completed["alarmMinutesBefore"], 15);
  EXPECT_EQ(completed["location"], "Garden");

  const std::string after = fileOf(id);
  for (const char* kept : {"PRODID:io.barrera.todoman", "LOCATION:Garden", "CREATED", "SEQUENCE:3",
                           "20260905T080000Z"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }

  const nlohmann::json tasks = todomanTasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["summary"], "Water the plants");
  EXPECT_EQ(tasks[0]["description"], "Use the can");
  EXPECT_EQ(tasks[0]["location"], "Garden");
  EXPECT_EQ(tasks[0]["priority"], 1);
  EXPECT_EQ(tasks[0]["completed"], true);
  EXPECT_EQ(tasks[0]["due"], epoch(at("2026-09-05T08:00:00Z")));
}

TEST_F(TodomanInteropTest, ARecurringTaskTodomanCompletedContinuesInAFileZulmoDidNotName) {
  const auto added =
      zulmo("add_reminder",
            R"({"title":"Water daily","due_date":"2026-09-03T08:00:00Z","recurrence":"daily"})");
  const std::string firstId = added["id"];
  const nlohmann::json tasks = todomanTasks();
  const auto& task = titled(tasks, "summary", "Water daily");
  todoman({"done", std::to_string(task["id"].get<int>())});

  const auto listed = zulmo("list_reminders");
  ASSERT_EQ(listed.size(), 2u);
  const auto open = zulmo("list_reminders", R"({"completed":false})");
  ASSERT_EQ(open.size(), 1u);
  const std::string nextId = open[0]["id"];
  EXPECT_NE(nextId, firstId);
  EXPECT_EQ(open[0]["title"], "Water daily");
  // One day after the first occurrence at 2026-09-03T08:00:00Z.
  EXPECT_EQ(open[0]["dueDate"], "2026-09-04T08:00:00Z");
  EXPECT_EQ(open[0]["recurrence"], (nlohmann::json{{"frequency", "daily"}, {"interval", 1}}));
  const auto done = zulmo("list_reminders", R"({"completed":true})");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["id"], firstId);

  // Zulmo completes the next one the same way: that occurrence done, the series going on.
  zulmo("complete_reminder", R"({"id":")" + nextId + R"("})");
  const auto stillOpen = zulmo("list_reminders", R"({"completed":false})");
  ASSERT_EQ(stillOpen.size(), 1u);
  EXPECT_EQ(stillOpen[0]["dueDate"], "2026-09-05T08:00:00Z");
  int seen = 0;
  for (const auto& item : todomanTasks()) {
    if (item["summary"] != "Water daily") continue;
    ++seen;
    if (item["due"] == epoch(at("2026-09-04T08:00:00Z"))) {
      EXPECT_EQ(item["completed"], true);
    }
    if (item["due"] == epoch(at("2026-09-05T08:00:00Z"))) {
      EXPECT_EQ(item["completed"], false);
    }
  }
  EXPECT_EQ(seen, 3);
}

// todoman rewrites the file between Zulmo's read and its write, as a sync would: Zulmo notices,
// reads todoman's version and applies its edit on top, so neither edit is lost.
TEST_F(TodomanInteropTest, AnEditTodomanMakesWhileZulmoEditsIsKept) {
  todoman({"new", "-l", "Reminders", "--due", "2026-09-05 10:00", "Sweep the yard"});
  const nlohmann::json tasks = todomanTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string todomanId = std::to_string(tasks[0]["id"].get<int>());
  bool edited = false;
  auto backend = std::make_shared<VdirRemindersBackend>(root_, [&] {
    if (!edited) {
      edited = true;
      todoman({"edit", todomanId, "--location", "Shed"});
    }
    return systemNow();
  });
  // A separate provider over the hooked backend. zulmo() below still uses the fixture's provider,
  // here only to read the id.
  RemindersProvider provider(backend, [] { return std::optional<std::string>(); });
  const std::string id = zulmo("list_reminders")[0]["id"];
  const ToolResult result = runTask(provider.call(
      "edit_reminder", args(R"({"id":")" + id + R"(","title":"Sweep the whole yard"})")));
  ASSERT_FALSE(result.failed()) << *result.firstText();
  EXPECT_TRUE(edited);
  const nlohmann::json after = todomanTasks();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["summary"], "Sweep the whole yard");
  EXPECT_EQ(after[0]["location"], "Shed");
}

}  // namespace
}  // namespace zulmo
