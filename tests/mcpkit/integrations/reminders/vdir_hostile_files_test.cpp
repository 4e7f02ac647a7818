// What a shared or synced reminders folder can hold besides lists and calendars: symlinks out of
// the folder, FIFOs, huge or unreadable files, NULs and cut-off calendars. Each gives a safe
// fallback or a clear failure; nothing blocks, nothing outside the folder is read or changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::contains;

namespace fs = std::filesystem;
using test::args;
using test::at;

// One VTODO in a CRLF calendar, enough for the backend to list it as a reminder.
std::string calendar(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//T//T//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
         "\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

// Writes one byte, then truncates to size, so the file reports that size without the data being
// written.
void makeSparse(const fs::path& path, off_t size) {
  test::writeText(path, "x");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// outside_ is a sibling of the root that holds a secret and a calendar, and the tests check that
// nothing from it shows up or changes. The zone is UTC and the backend's clock is fixed.
class HostileFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { test::validateWrittenFiles(root_); }

  void SetUp() override {
    fs::create_directories(outside_);
    test::writeText(outside_ / "secret", "the-access-key\n");
    test::writeText(outside_ / "outside.ics", calendar("out1", "Outside"));
    fs::create_directories(root_);
  }

  fs::path list(const std::string& folder) {
    fs::create_directories(root_ / folder);
    return root_ / folder;
  }

  ToolResult call(const std::string& tool, const std::string& json) {
    return test::runTask(provider_.call(tool, args(json)));
  }

  // Path and content of every entry under outside_ as one string, so two snapshots are equal only
  // if nothing was added, removed or rewritten.
  std::string outsideState() {
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
      state += entry.path().string() + "=";
      if (entry.is_regular_file()) state += test::readText(entry.path());
      state += ";";
    }
    return state;
  }

  test::TimeZoneGuard zone_{"UTC"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Reminders";
  fs::path outside_ = dir_.path() / "outside";
  std::shared_ptr<VdirRemindersBackend> backend_ =
      std::make_shared<VdirRemindersBackend>(root_, [] { return at("2026-05-01T10:00:00Z"); });
  RemindersProvider provider_{backend_, [] { return std::optional<std::string>(); }};
};

TEST_F(HostileFilesTest, ListTitlesComeOnlyFromSmallRegularFiles) {
  struct Case {
    const char* folder;
    std::function<void(const fs::path&)> make;  // makes the folder's displayname
  };
  // Each case turns a folder's displayname into something no title may be read from: a symlink
  // out, an endless device, a FIFO, 64 MiB of holes, 4097 bytes, a directory, an embedded NUL, or
  // mode 000. The expected title is then the folder name.
  const Case cases[] = {
      {"symlink-to-secret", [&](const fs::path& p) { fs::create_symlink(outside_ / "secret", p); }},
      {"symlink-to-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"sparse-64mb", [](const fs::path& p) { makeSparse(p, off_t{64} << 20); }},
      {"just-over-4k", [](const fs::path& p) { test::writeText(p, std::string(4097, 'a')); }},
      {"a-folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"nul-inside", [](const fs::path& p) { test::writeText(p, std::string("Wo\0rk\n", 6)); }},
      {"unreadable",
       [](const fs::path& p) {
         test::writeText(p, "Hidden\n");
         fs::permissions(p, fs::perms::none);
       }},
  };
  for (const Case& c : cases) c.make(list(c.folder) / "displayname");
  // A normal displayname next to the hostile ones must still be read.
  test::writeText(list("fine") / "displayname", "Fine title\n");

  const ToolResult result = call("list_reminder_lists", "{}");
  ASSERT_FALSE(result.failed());
  const std::string text = *result.firstText();
  // The secret behind the symlink never reaches the output.
  EXPECT_FALSE(contains(text, "access-key"));
  EXPECT_TRUE(contains(text, "Fine title"));
  for (const Case& c : cases) {
    // Root reads any file whatever its mode; the fallback only holds for others.
    if (std::string(c.folder) == "unreadable" && ::geteuid() == 0) continue;
    // Titles are matched as JSON fragments, so each folder name has to appear as a title value.
    EXPECT_TRUE(contains(text, std::string("\"title\":\"") + c.folder + "\"")) << c.folder << text;
  }
}

TEST_F(HostileFilesTest, SymlinksAreNeitherListsNorRemindersAndNothingIsWrittenThroughThem) {
  test::writeText(list("home") / "displayname", "Home\n");
  test::writeText(root_ / "home" / "mine.ics", calendar("mine", "Mine"));
  // Inside the tree: a directory symlink and a file symlink into outside_, a FIFO, and a 17 MiB
  // sparse file in a real list.
  fs::create_directory_symlink(outside_, root_ / "linked");
  fs::create_symlink(outside_ / "outside.ics", root_ / "home" / "link.ics");
  ASSERT_EQ(::mkfifo((root_ / "home" / "pipe.ics").c_str(), 0600), 0);
  makeSparse(root_ / "home" / "huge.ics", off_t{17} << 20);
  const std::string before = outsideState();

  EXPECT_FALSE(contains(*call("list_reminder_lists", "{}").firstText(), "linked"));
  const std::string listed = *call("list_reminders", "{}").firstText();
  EXPECT_TRUE(contains(listed, "Mine"));
  // Outside can only come through link.ics, so its absence shows the symlink was not followed.
  EXPECT_FALSE(contains(listed, "Outside"));

  struct Attempt {
    const char* tool;
    const char* arguments;
    const char* failure;
  };
  // out1 is the UID of the calendar behind link.ics. Each tool must fail as if that reminder did
  // not exist.
  const Attempt attempts[] = {
      {"add_reminder", R"({"title":"Escape","list":"linked"})",
       "No reminder list named \"linked\""},
      {"edit_reminder", R"({"id":"out1","title":"Changed"})", "No reminder with id \"out1\""},
      {"complete_reminder", R"({"id":"out1"})", "No reminder with id \"out1\""},
      {"delete_reminder", R"({"id":"out1"})", "No reminder with id \"out1\""},
  };
  for (const Attempt& a : attempts) {
    const ToolResult result = call(a.tool, a.arguments);
    ASSERT_TRUE(result.failed()) << a.tool;
    EXPECT_TRUE(contains(*result.firstText(), a.failure)) << *result.firstText();
  }
  EXPECT_EQ(outsideState(), before);
  // The file symlink is still in place, so delete did not remove it either.
  EXPECT_TRUE(fs::is_symlink(root_ / "home" / "link.ics"));

  // With no real list left, the default list is not created through a symlink in its place.
  fs::remove_all(root_ / "home");
  // Removing home leaves no real list, so add tries to create the default list, whose folder name
  // is now taken by a symlink to outside_.
  fs::create_directory_symlink(outside_, root_ / "reminders");
  const ToolResult added = call("add_reminder", R"({"title":"Escape"})");
  ASSERT_TRUE(added.failed());
  EXPECT_TRUE(contains(*added.firstText(), "could not create the Reminders list"))
      << *added.firstText();
  EXPECT_EQ(outsideState(), before);
}

TEST_F(HostileFilesTest, FilesThatDidNotParseWholeAreNeverRewritten) {
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const std::string first = calendar("a1", "First");
  // Four ways a file can hold more than the reminders read from it. The first calendar parses in
  // every case.
  const Case cases[] = {
      {"a NUL between two calendars", first + std::string(1, '\0') + calendar("a2", "Second"),
       "it holds a NUL byte"},
      {"a cut-off calendar after the last whole one",
       first + "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:a2\r\nSUMMARY:Cut",
       "its last calendar is cut off"},
      {"text after the calendar", first + "garbage line\r\n", "it holds text outside any calendar"},
      {"a line libical cannot read",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//T//T//EN\r\nBEGIN:VTODO\r\nUID:a1\r\n"
       "SUMMARY:First\r\nDUE:not-a-date\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       "some of its lines could not be read"},
  };
  list("home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / "home" / "mixed.ics";
    test::writeText(file, c.text);
    // The readable part is still listed.
    EXPECT_TRUE(contains(*call("list_reminders", "{}").firstText(), "First"));
    // The same arguments go to all three tools. Each must refuse with the file's reason and leave
    // its bytes unchanged.
    for (const char* tool : {"edit_reminder", "complete_reminder", "delete_reminder"}) {
      const ToolResult result = call(tool, R"({"id":"a1","title":"New"})");
      ASSERT_TRUE(result.failed()) << tool;
      EXPECT_EQ(*result.firstText(), std::string("Zulmo did not change mixed.ics: ") + c.why +
                                         ", and rewriting the file would lose that part. Fix or "
                                         "remove it with another app first.");
      EXPECT_EQ(test::readText(file), c.text);
    }
  }
}

TEST_F(HostileFilesTest, TextArgumentsWithANulAreRefused) {
  list("home");
  // The JSON escape for U+0000, so the parsed text holds a real NUL character.
  const std::string nul = "\\u0000";
  for (const std::string& json :
       {R"({"title":"Pay)" + nul + R"(rent"})", R"({"title":"Pay","notes":"a)" + nul + R"(b"})",
        R"({"title":"Pay","location":")" + nul + R"("})"}) {
    SCOPED_TRACE(json);
    const ToolResult result = call("add_reminder", json);
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(contains(*result.firstText(), "holds a NUL character")) << *result.firstText();
  }
  // No refused add left a file behind.
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

}  // namespace
}  // namespace zulmo
