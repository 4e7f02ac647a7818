// A real CalDAV round trip: Radicale on loopback, vdirsyncer syncing Zulmo's vdir up to it and a
// second vdir down from it. Every kind of reminder Zulmo writes reaches the second vdir as Zulmo
// reads it, and an edit from the server that lands while Zulmo edits the same task is kept. Needs
// the radicale and vdirsyncer programs (Debian's packages; CI installs them); skipped without.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/platform/shell.h"
#include "mcpkit/platform/unique_fd.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/spawned_process.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::args;
using test::at;
using test::findProgram;
using test::runTask;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port nobody listens on right now.
int freePort() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof(address);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The reminders of a vdir as Zulmo reads them, by id, without the list title (the second vdir's
// folder has no displayname).
std::map<std::string, ReminderItem> readVdir(const fs::path& root) {
  std::map<std::string, ReminderItem> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".ics") continue;
    for (auto& item : readReminderItems(test::readText(entry.path()), "")) {
      items.emplace(item.id, std::move(item));
    }
  }
  return items;
}

class CalDavRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    radicale_ = findProgram("radicale");
    vdirsyncer_ = findProgram("vdirsyncer");
    if (!radicale_ || !vdirsyncer_) {
      GTEST_SKIP() << "radicale and vdirsyncer are not both on PATH (Debian's radicale and "
                      "vdirsyncer packages)";
    }
    const int port = freePort();
    ASSERT_GT(port, 0);
    // The server's collection and the second vdir's folder exist up front, so that discovery
    // never asks whether to create them.
    const fs::path store = dir_.path() / "radicale";
    test::writeText(store / "collection-root" / "zulmo" / "reminders" / ".Radicale.props",
                    R"({"tag": "VCALENDAR", "C:supported-calendar-component-set": "VTODO"})");
    fs::create_directories(second_ / "reminders");
    server_ = std::make_unique<test::SpawnedProcess>(
        *radicale_,
        std::vector<std::string>{
            "--config", "", "--server-hosts", "127.0.0.1:" + std::to_string(port), "--auth-type",
            "none", "--storage-filesystem-folder", store.string(), "--logging-level", "warning"},
        false, (dir_.path() / "radicale.log").string());
    ASSERT_GT(server_->pid(), 0);
    // Up to 30 s for a loaded machine; a server that exits ends the wait at once.
    for (int i = 0; i < 1500 && !accepts(port) && server_->running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(accepts(port)) << test::readText(dir_.path() / "radicale.log");

    const std::string server =
        "type = \"caldav\"\nurl = \"http://127.0.0.1:" + std::to_string(port) +
        "/\"\nusername = \"zulmo\"\npassword = \"unused\"\n";
    test::writeText(config_, "[general]\nstatus_path = \"" + (dir_.path() / "status").string() +
                                 "/\"\n\n"
                                 "[pair up]\na = \"zulmo\"\nb = \"server\"\n"
                                 "collections = [\"from a\", \"from b\"]\n\n"
                                 "[pair down]\na = \"server_again\"\nb = \"second\"\n"
                                 "collections = [\"from a\", \"from b\"]\n\n"
                                 "[storage zulmo]\ntype = \"filesystem\"\npath = \"" +
                                 root_.string() +
                                 "/\"\nfileext = \".ics\"\n\n"
                                 "[storage second]\ntype = \"filesystem\"\npath = \"" +
                                 second_.string() +
                                 "/\"\nfileext = \".ics\"\n\n"
                                 "[storage server]\n" +
                                 server +
                                 "\n"
                                 "[storage server_again]\n" +
                                 server);
    ASSERT_EQ(runTask(provider_.requestPermission()), PermissionState::granted);
    vdirsyncer({"discover"});
  }

  void TearDown() override {
    if (server_) server_->stop();
    test::validateWrittenFiles(root_);
    test::validateWrittenFiles(second_);
  }

  void vdirsyncer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--config", config_.string()});
    const Shell::Result result =
        Shell::runBlocking(*vdirsyncer_, arguments, std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }

  // Zulmo's vdir up to the server, then the server down to the second vdir.
  void syncThrough() {
    vdirsyncer({"sync", "up"});
    vdirsyncer({"sync", "down"});
  }

  nlohmann::json zulmo(const std::string& tool, const std::string& arguments) {
    const ToolResult result = runTask(provider_.call(tool, args(arguments)));
    EXPECT_FALSE(result.failed()) << tool << ": " << *result.firstText();
    if (result.failed()) return {};
    const std::string text = *result.firstText();
    return text.front() == '{' ? nlohmann::json::parse(text) : nlohmann::json(text);
  }

  // A tool call with its undo, as the activity record runs them.
  void zulmoThenUndo(const std::string& tool, const std::string& arguments) {
    const auto snapshot = runTask(provider_.snapshot(tool, args(arguments)));
    ASSERT_TRUE(snapshot.has_value());
    zulmo(tool, arguments);
    runTask(provider_.undo(tool, *snapshot));
  }

  std::map<std::string, ReminderItem> zulmoItems() {
    std::map<std::string, ReminderItem> items;
    for (auto& item : backend_->reminders(std::nullopt, std::nullopt)) {
      item.list.clear();
      items.emplace(item.id, std::move(item));
    }
    return items;
  }

  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::ScopedEnvironment locale_{"LC_ALL", "C.UTF-8"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "zulmo";
  fs::path second_ = dir_.path() / "second";
  fs::path config_ = dir_.path() / "vdirsyncer.conf";
  std::optional<std::string> radicale_;
  std::optional<std::string> vdirsyncer_;
  std::unique_ptr<test::SpawnedProcess> server_;
  // Runs once between Zulmo's read of a file and its write: the sync tool's turn.
  std::function<void()> meanwhile_;
  std::shared_ptr<VdirRemindersBackend> backend_ =
      std::make_shared<VdirRemindersBackend>(root_, [this] {
        if (auto run = std::exchange(meanwhile_, nullptr)) run();
        return at("2026-03-01T10:00:00Z");
      });
  RemindersProvider provider_{backend_, [] { return std::optional<std::string>(); }};
};

TEST_F(CalDavRoundTripTest, EveryReminderZulmoWritesReachesTheOtherSideIntact) {
  zulmo("add_reminder", R"({"title":"All day","due_date":"2026-09-01","priority":"low"})");
  zulmo(
      "add_reminder",
      R"({"title":"Timed","due_date":"2026-09-01T09:00:00Z","start_date":"2026-09-01T08:00:00Z",)"
      R"("alarm_minutes_before":15,"priority":"high","notes":"Line one\nLine two; \"quoted\", too",)"
      R"("url":"https://example.org/a?b=c&d=%20","location":"Kitchen, upstairs"})");
  const auto repeating = zulmo(
      "add_reminder",
      R"({"title":"Repeating","due_date":"2026-03-28T08:00:00Z","start_date":"2026-03-28T07:00:00Z",)"
      R"("recurrence":"daily","alarm":"2026-03-28T06:30:00Z"})");
  zulmo("add_reminder",
        R"({"title":"Weekly all day","due_date":"2026-10-19","recurrence":"weekly",)"
        R"("recurrence_interval":2})");
  const auto done = zulmo("add_reminder", R"({"title":"Done","due_date":"2026-04-01"})");
  const auto edited = zulmo("add_reminder", R"({"title":"Edited","notes":"old"})");
  const auto undone = zulmo(
      "add_reminder", R"({"title":"Undone","due_date":"2026-05-01T12:00:00Z","notes":"kept"})");
  const auto deleted = zulmo("add_reminder", R"({"title":"Deleted and back","location":"Hall"})");

  // Completing the repeating one keeps the done occurrence and starts the next.
  zulmo("complete_reminder", R"({"id":")" + repeating["id"].get<std::string>() + R"("})");
  zulmo("complete_reminder", R"({"id":")" + done["id"].get<std::string>() + R"("})");
  zulmo("edit_reminder", R"({"id":")" + edited["id"].get<std::string>() +
                             R"(","title":"Edited twice","notes":null,"due_date":"2026-06-01"})");
  zulmoThenUndo("edit_reminder", R"({"id":")" + undone["id"].get<std::string>() +
                                     R"(","title":"Changed","due_date":null,"priority":"medium"})");
  zulmoThenUndo("delete_reminder", R"({"id":")" + deleted["id"].get<std::string>() + R"("})");
  syncThrough();

  const auto ours = zulmoItems();
  const auto theirs = readVdir(second_);
  ASSERT_EQ(ours.size(), 9u);
  EXPECT_EQ(theirs, ours);

  // What the sync then brings back is what Zulmo wrote: a second round changes nothing.
  syncThrough();
  EXPECT_EQ(zulmoItems(), ours);
  EXPECT_EQ(readVdir(second_), ours);
}

TEST_F(CalDavRoundTripTest, AnEditFromTheServerWhileZulmoEditsIsKept) {
  const auto added =
      zulmo("add_reminder", R"({"title":"Shared","due_date":"2026-09-01T09:00:00Z"})");
  const std::string id = added["id"];
  syncThrough();

  // Another client edits the task on the server...
  VdirRemindersBackend other(second_, [] { return at("2026-03-01T11:00:00Z"); });
  ReminderEdits theirEdit;
  theirEdit.location = FieldEdit<std::string>::to("Garden");
  other.edit(id, theirEdit);
  vdirsyncer({"sync", "down"});

  // ...and the sync brings it into Zulmo's file while Zulmo is editing the same task.
  meanwhile_ = [this] { vdirsyncer({"sync", "up"}); };
  zulmo("edit_reminder", R"({"id":")" + id + R"(","title":"Shared, renamed"})");
  EXPECT_FALSE(meanwhile_);
  syncThrough();

  for (const auto& items : {zulmoItems(), readVdir(second_)}) {
    ASSERT_EQ(items.count(id), 1u);
    EXPECT_EQ(items.at(id).title, "Shared, renamed");
    EXPECT_EQ(items.at(id).location, "Garden");
  }
}

}  // namespace
}  // namespace zulmo
