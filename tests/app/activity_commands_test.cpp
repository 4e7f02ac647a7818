/*
 * Checks the command-line activity verbs against real files in a temporary folder. auditVerify and
 * auditList read the chained audit.jsonl that an AuditLog writes, stats also reads usage.json from
 * a UsageStore, and runActivityCommand parses the words and routes them to those functions. The
 * fixture pins every audit entry's clock to kMorning and the time zone to UTC, so printed times
 * and day buckets are fixed. Tampering is done by editing the file's text with a replacement of
 * equal length, after which both verbs name the last intact entry and return 1.
 */
#include "app/activity_commands.h"

#include <sstream>

#include <gtest/gtest.h>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "tests/mcpkit/activity/audit_chain_fixture.h"
#include "tests/mcpkit/activity/time_zone_guard.h"
#include "tests/support/async.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

const TimePoint kMorning{std::chrono::seconds{1767601800}};  // 2026-01-05T08:30:00Z

class ActivityCommandsTest : public ::testing::Test {
 protected:
  AuditLog log() {
    // Each call makes a new log on the same file, with a clock that always answers kMorning, so
    // every listed entry shows the same time.
    return AuditLog(folder_ / "audit.jsonl", [] { return kMorning; });
  }

  std::vector<std::string> lines(const std::string& text) { return test::splitAtFeeds(text); }

  // Declared first, so UTC is in force before anything else is built; both the listed times and
  // the day buckets in stats depend on it.
  test::TimeZoneGuard zone_{"UTC"};
  test::TempDir folder_;
  std::ostringstream out_;
};

TEST_F(ActivityCommandsTest, VerifyUsesTheActivityPanesWords) {
  EXPECT_EQ(auditVerify(folder_.path(), out_), 0);
  EXPECT_EQ(out_.str(), "Verified \u00b7 0 entries, none changed\n");

  auto audit = log();
  audit.note("pause");
  out_.str("");
  EXPECT_EQ(auditVerify(folder_.path(), out_), 0);
  EXPECT_EQ(out_.str(), "Verified \u00b7 1 entry, unchanged since it was written\n");

  audit.note("resume");
  audit.note("pause");
  out_.str("");
  EXPECT_EQ(auditVerify(folder_.path(), out_), 0);
  EXPECT_EQ(out_.str(), "Verified \u00b7 3 entries, none changed\n");

  auto text = test::readText(folder_ / "audit.jsonl");
  // The entries are seq 1 pause, seq 2 resume and seq 3 pause. Changing resume breaks the chain at
  // seq 2, so the verdict names seq 1, the last entry still intact, and the status is 1.
  text.replace(text.find("resume"), 6, "resumo");
  test::writeText(folder_ / "audit.jsonl", text);
  out_.str("");
  EXPECT_EQ(auditVerify(folder_.path(), out_), 1);
  EXPECT_EQ(out_.str(), "Tampered after entry 1\n");
}

TEST_F(ActivityCommandsTest, ListShowsTheNewestEntriesFirst) {
  EXPECT_EQ(auditList(folder_.path(), 20, out_), 0);
  EXPECT_EQ(out_.str(), "Nothing Yet\nEvery job an app does on this computer shows up here.\n");

  auto notes = std::make_shared<test::FakeProvider>(
      "notes", std::map<std::string, test::FakeProvider::Tool>{{"delete_note", {}}});
  auto audit = log();
  // The last argument is undo data. With it the UNDO column reads yes, or undone once undone;
  // without it the column stays empty, and a failed result prints its message where the arguments
  // would go.
  audit.record("Claude", "delete_note", {{"id", "n1"}}, ToolResult::text("Gone."),
               std::string("{}"));
  // The escape byte in the client name and the line feed in the argument both print as ?, which
  // keeps each row on one line.
  audit.record("Cursor\x1b[31m", "add_reminder", {{"title", "Milk\nand eggs"}},
               ToolResult::text("Added."), std::string("{}"));
  audit.record("Claude", "list_reminders", {}, ToolResult::failure("Zulmo can't reach the list."),
               std::nullopt);
  // Undoing seq 1 goes through a registry holding the fake provider that offers delete_note. It
  // marks seq 1 undone and appends seq 4 by You, with entry=1 as its argument.
  test::runTask(audit.undo(
      1, std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{notes})));

  out_.str("");
  EXPECT_EQ(auditList(folder_.path(), 20, out_), 0);
  EXPECT_EQ(out_.str(),
            "Verified \u00b7 4 entries, none changed\n"
            "\n"
            "SEQ  TIME                 CLIENT       TOOL            UNDO\n"
            "  4  2026-01-05 08:30:00  You          undo                    entry=1\n"
            "  3  2026-01-05 08:30:00  Claude       list_reminders          failed: Zulmo can't "
            "reach the list.\n"
            "  2  2026-01-05 08:30:00  Cursor?[31m  add_reminder    yes     title=Milk?and eggs\n"
            "  1  2026-01-05 08:30:00  Claude       delete_note     undone  id=n1\n");

  out_.str("");
  auditList(folder_.path(), 1, out_);
  // splitAtFeeds leaves out the blank line after the verdict, so a limit of 1 gives three lines.
  EXPECT_EQ(lines(out_.str()).size(), 3u);  // verdict, header, one entry

  auto text = test::readText(folder_ / "audit.jsonl");
  // Editing the first entry breaks the chain at seq 1, so no entry is intact and the verdict names
  // entry 0; the listing still prints but returns 1.
  text.replace(text.find("id=n1"), 5, "id=n2");
  test::writeText(folder_ / "audit.jsonl", text);
  out_.str("");
  EXPECT_EQ(auditList(folder_.path(), 20, out_), 1);
  EXPECT_EQ(lines(out_.str()).at(0), "Tampered after entry 0");
}

TEST_F(ActivityCommandsTest, StatsShowsTotalsChartToolsAndApps) {
  EXPECT_EQ(stats(folder_.path(), out_, kMorning), 0);
  EXPECT_EQ(out_.str(), "No Activity Yet\nNumbers show up here once an app starts doing jobs.\n");

  {
    // The braces end the store before stats reads usage.json. Of the four calls, three fall today
    // and one 48 hours earlier, on Jan 3.
    UsageStore usage(folder_ / "usage.json");
    usage.record("mac_status", kMorning);
    usage.record("mac_status", kMorning);
    usage.record("mac_uptime", kMorning);
    usage.record("mac_uptime", kMorning - std::chrono::hours(48));
  }
  // The audit log feeds the By app section: three tool calls, two from one client and one from
  // another. The pause note is counted under no app.
  auto audit = log();
  audit.record("Claude", "mac_status", {}, ToolResult::text("Up."), std::nullopt);
  audit.record("Claude", "mac_status", {}, ToolResult::text("Up."), std::nullopt);
  audit.record("Cursor", "mac_uptime", {}, ToolResult::text("Up."), std::nullopt);
  audit.note("pause");

  out_.str("");
  EXPECT_EQ(stats(folder_.path(), out_, kMorning), 0);
  const auto all = lines(out_.str());
  // The count is four totals, the heading, 30 days from Dec 7 to Jan 5 inclusive, the Tools
  // heading with two tools, and the By app heading with two apps: 41 lines.
  ASSERT_EQ(all.size(), 4u + 1 + 30 + 1 + 2 + 1 + 2);
  EXPECT_EQ(all[0], "Total calls  4");
  EXPECT_EQ(all[1], "Today        3");
  EXPECT_EQ(all[2], "Busiest day  Jan 5 (3 calls)");
  // Both tools have two calls in the usage store; the expectation fixes mac_status as the one
  // shown.
  EXPECT_EQ(all[3], "Most used    mac_status");
  EXPECT_EQ(all[4], "Last 30 days");
  EXPECT_EQ(all[5], "Sun Dec 7        0");
  // The busiest day, with 3 calls, fills 40 blocks. Jan 3's single call is 40 / 3 = 13.33 blocks,
  // and 0.33 of a block is 2.67 eighths, drawn as a two-eighths block, so the fraction is cut off
  // rather than rounded.
  EXPECT_EQ(
      all[32], "Sat Jan 3        1  " + [] {
        std::string bar;
        for (int i = 0; i < 13; ++i) bar += "\u2588";
        return bar + "\u258e";  // 1/3 of 40 blocks: 13 and two eighths
      }());
  EXPECT_EQ(
      all[34], "Mon Jan 5        3  " + [] {
        std::string bar;
        for (int i = 0; i < 40; ++i) bar += "\u2588";
        return bar;
      }());
  EXPECT_EQ(all[35], "Tools");
  EXPECT_EQ(all[36], "  mac_status  2");
  EXPECT_EQ(all[37], "  mac_uptime  2");
  EXPECT_EQ(all[38], "By app");
  EXPECT_EQ(all[39], "  Claude  2");
  EXPECT_EQ(all[40], "  Cursor  1");
}

class RunActivityCommandTest : public ActivityCommandsTest {
 protected:
  // folder_ is a base member, so it already exists when this body runs; pointing ZULMO_DATA_DIR at
  // it makes runActivityCommand read its files there. The earlier value is kept so the destructor
  // can put it back, or unset the variable if there was none.
  RunActivityCommandTest() {
    if (const char* previous = std::getenv("ZULMO_DATA_DIR")) previous_ = previous;
    setenv("ZULMO_DATA_DIR", folder_.path().c_str(), 1);
  }
  ~RunActivityCommandTest() override {
    if (previous_) {
      setenv("ZULMO_DATA_DIR", previous_->c_str(), 1);
    } else {
      unsetenv("ZULMO_DATA_DIR");
    }
  }
  int run(std::vector<std::string> args) { return runActivityCommand(args, out_, err_); }

  std::optional<std::string> previous_;
  std::ostringstream err_;
};

TEST_F(RunActivityCommandTest, RoutesTheVerbs) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  // Both spellings of --limit, separate or joined with =, parse, and zero is accepted. On an empty
  // folder every verb prints its empty-state text and exits 0.
  const Case cases[] = {
      {{"audit", "verify"}, 0, "Verified \u00b7 0 entries, none changed"},
      {{"audit", "list"}, 0, "Nothing Yet"},
      {{"audit", "list", "--limit", "5"}, 0, "Nothing Yet"},
      {{"audit", "list", "--limit=0"}, 0, "Nothing Yet"},
      {{"stats"}, 0, "No Activity Yet"},
  };
  for (const auto& c : cases) {
    out_.str("");
    EXPECT_EQ(run(c.args), c.status) << c.args.back();
    EXPECT_EQ(lines(out_.str()).at(0), c.firstLine) << c.args.back();
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(RunActivityCommandTest, AnyLimitListsWhatThereIs) {
  auto audit = log();
  for (int i = 0; i < 3; ++i) audit.note("pause");
  // Limit 0 prints only the verdict. Any limit above the three entries lists all three, including
  // a value beyond 32 bits and the largest unsigned 64-bit value.
  const struct {
    std::vector<std::string> args;
    std::size_t lines;  // verdict, then the header and the entries when any are asked for
  } cases[] = {
      {{"audit", "list", "--limit", "0"}, 1},
      {{"audit", "list", "--limit=0"}, 1},
      {{"audit", "list", "--limit", "2"}, 4},
      {{"audit", "list", "--limit", "100000000000"}, 5},
      {{"audit", "list", "--limit=18446744073709551615"}, 5},
  };
  for (const auto& c : cases) {
    out_.str("");
    EXPECT_EQ(run(c.args), 0) << c.args.back();
    const auto printed = lines(out_.str());
    EXPECT_EQ(printed.size(), c.lines) << c.args.back();
    EXPECT_EQ(printed.at(0), "Verified \u00b7 3 entries, none changed") << c.args.back();
  }
}

TEST_F(RunActivityCommandTest, BadArgumentsPrintTheUsage) {
  // Every malformed form exits 2, with the one usage line on err and nothing on out. The forms are
  // missing or extra words, unknown verbs, and a missing, empty, non-numeric or negative limit.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"audit"},
      {"audit", "verify", "now"},
      {"audit", "remove"},
      {"audit", "list", "--limit"},
      {"audit", "list", "--limit", "ten"},
      {"audit", "list", "--limit", "-1"},
      {"audit", "list", "--limit", "5", "6"},
      {"audit", "list", "--limit="},
      {"stats", "today"},
      {"status"},
  };
  for (const auto& args : cases) {
    err_.str("");
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(err_.str(),
              "usage: zulmo audit verify | zulmo audit list [--limit N] | zulmo stats\n");
  }
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zulmo
