// The usage counts after a crash: rebuilt from the checkpoint and the activity record's tail.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/activity/usage_store.h"
#include "tests/mcpkit/activity/audit_chain_fixture.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using std::chrono::milliseconds;
using test::readText;
using test::writeText;

using ToolTotals = std::map<std::string, std::int64_t>;

ToolTotals totals(const UsageDays& days) {
  ToolTotals sums;
  for (const auto& [day, tools] : days) {
    for (const auto& [tool, count] : tools) sums[tool] += count;
  }
  return sums;
}

ToolTotals totalsOfFile(const std::filesystem::path& usage) {
  ToolTotals sums;
  const auto document = nlohmann::json::parse(readText(usage));
  for (const auto& [day, tools] : document.items()) {
    for (const auto& [tool, count] : tools.items()) sums[tool] += count.get<std::int64_t>();
  }
  return sums;
}

// What the record says was used: successful calls (refusals and "You" are failures or not apps).
ToolTotals auditedUses(const std::filesystem::path& audit) {
  ToolTotals sums;
  for (const auto& line : test::splitAtFeeds(readText(audit))) {
    if (auto entry = parseAuditEntry(line);
        entry && entry->outcome == "ok" && entry->client != "You") {
      ++sums[entry->tool];
    }
  }
  return sums;
}

class UsageRecoveryTest : public ::testing::Test {
 public:
  // The request service's order: count, run, record. Every fifth call is refused (recorded, not
  // counted), every seventh entry is the user's own.
  static void serve(const std::filesystem::path& usagePath, const std::filesystem::path& auditPath,
                    int calls, milliseconds delay) {
    auto usage = std::make_shared<UsageStore>(usagePath, auditPath, delay);
    AuditLog audit(auditPath);
    audit.setAppendObserver(
        [usage](const AuditEntry& entry, std::uint64_t end) { usage->auditAppended(entry, end); });
    usage->followRecord();
    const char* const tools[] = {"mac_uptime", "mac_status", "list_reminders"};
    for (int i = 0; calls < 0 || i < calls; ++i) {
      const std::string tool = tools[i % 3];
      if (i % 7 == 6) {
        audit.note("pause");
      } else if (i % 5 == 4) {
        // Refusals of every kind, the paused one also as earlier versions worded it.
        const std::string refusals[] = {unknownToolRefusal(tool), std::string(kPausedRefusal),
                                        std::string(kEarlierPausedRefusal)};
        audit.record("Tester", tool, {}, ToolResult::failure(refusals[(i / 5) % 3]), {});
      } else {
        usage->record(tool, systemNow());
        audit.record("Tester", tool, {}, ToolResult::text("ok"), {});
      }
    }
  }

  test::TempDir folder_;
  std::filesystem::path usage_ = folder_ / "usage.json";
  std::filesystem::path audit_ = folder_ / "audit.jsonl";
};

// Killed at several moments, each time on what the last kill left: the file is never behind the
// record, and the counts after a restart are exactly the calls the record holds.
TEST_F(UsageRecoveryTest, CountsAreExactAfterAKill) {
  for (const auto entries : {150, 600, 1500}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      serve(usage_, audit_, -1, milliseconds(5));
      ::_exit(0);
    }
    // Let the child run on past a few checkpoints.
    for (int waited = 0; waited < 20000; ++waited) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(audit_, ec);
      if (!ec && size > static_cast<std::uintmax_t>(entries) * 150) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const ToolTotals audited = auditedUses(audit_);
    const ToolTotals onDisk = totalsOfFile(usage_);
    for (const auto& [tool, count] : audited) {
      EXPECT_GE(onDisk.at(tool), count) << tool << " after " << entries;
    }
    EXPECT_EQ(totals(UsageStore(usage_, audit_).snapshot()), audited) << "after " << entries;
  }
  // And counting goes on from there.
  serve(usage_, audit_, 20, milliseconds(5));
  EXPECT_EQ(totals(UsageStore(usage_, audit_).snapshot()), auditedUses(audit_));
  EXPECT_EQ(totalsOfFile(usage_), auditedUses(audit_));
}

TEST_F(UsageRecoveryTest, WhereTheCountsComeFromAtStart) {
  struct Case {
    std::string name;
    std::function<void(UsageRecoveryTest&)> change;  // after a clean run of 40 calls
    std::optional<ToolTotals> expected;              // nothing: the uses the record holds
  };
  const std::nullopt_t exact = std::nullopt;
  const Case cases[] = {
      {"clean stop", [](UsageRecoveryTest&) {}, exact},
      {"counts of an earlier version, no checkpoint: taken as they are",
       [](UsageRecoveryTest& t) {
         std::filesystem::remove(UsageStore::checkpointURL(t.usage_));
         writeText(t.usage_, R"({"2026-01-05":{"mac_uptime":100}})");
       },
       ToolTotals{{"mac_uptime", 100}}},
      {"counts file removed: cleared, not brought back",
       [](UsageRecoveryTest& t) { std::filesystem::remove(t.usage_); }, ToolTotals{}},
      {"counts file torn: rebuilt",
       [](UsageRecoveryTest& t) { writeText(t.usage_, R"({"2026-01-05":{"mac_up)"); }, exact},
      {"record replaced by another: the counts file as it is",
       [](UsageRecoveryTest& t) {
         std::filesystem::remove(t.audit_);
         writeText(t.usage_, R"({"2026-01-05":{"mac_uptime":7}})");
       },
       ToolTotals{{"mac_uptime", 7}}},
      {"entries after the checkpoint are counted once",
       [](UsageRecoveryTest& t) {
         const auto checkpoint = readText(UsageStore::checkpointURL(t.usage_));
         serve(t.usage_, t.audit_, 10, milliseconds(5));
         writeText(UsageStore::checkpointURL(t.usage_), checkpoint);
       },
       exact},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directories(folder_.path());
    serve(usage_, audit_, 40, milliseconds(5));
    c.change(*this);
    EXPECT_EQ(totals(UsageStore(usage_, audit_).snapshot()),
              c.expected.value_or(auditedUses(audit_)))
        << c.name;
  }
}

}  // namespace
}  // namespace zulmo
