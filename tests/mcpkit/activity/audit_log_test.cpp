/*
 * Exercises AuditLog end to end on a real file. record and note append hash-chained lines, and a
 * reopened log restores the last seq and hash. verifyChain and report find outside edits, and undo
 * hands a snapshot to the tool's provider before appending its own entry. A stepping clock makes
 * every time distinct and predictable. The file sits in a folder that does not exist yet, so the
 * first append must create it.
 */
#include "mcpkit/activity/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/activity/sha256.h"
#include "tests/mcpkit/activity/audit_chain_fixture.h"
#include "tests/support/async.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::FakeProvider;
using test::readText;
using test::runTask;
using test::writeText;

// A clock that moves one second per reading.
NowFunction steppingClock() {
  // The counter is shared through a pointer so copies of the function share one clock, and
  // fetch_add keeps readings distinct when threads record at once.
  auto next = std::make_shared<std::atomic<std::int64_t>>(1767601800);  // 2026-01-05T08:30:00Z
  return [next] { return TimePoint{std::chrono::seconds{next->fetch_add(1)}}; };
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  // Splits with the fixture's helper, so empty lines are dropped.
  return test::splitAtFeeds(readText(path));
}

std::string joined(const std::vector<std::string>& lines) {
  // Each line gets its own feed, the last one included, as the log writes them.
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\n";
  return bytes;
}

class AuditLogTest : public ::testing::Test {
 protected:
  AuditEntry recordCall(AuditLog& log, int n, const std::string& client = "Claude",
                        std::optional<std::string> snapshot = std::nullopt,
                        const std::string& tool = "add_reminder") {
    // The title carries n so each call's args differ; the result is always a success, so the
    // outcome is ok.
    return log.record(client, tool, {{"title", "Milk " + std::to_string(n)}},
                      ToolResult::text("Done."), snapshot);
  }

  test::TempDir folder_;
  std::filesystem::path path_ = folder_ / "Zulmo" / "audit.jsonl";
};

TEST_F(AuditLogTest, FirstEntryStartsTheChain) {
  AuditLog log(path_, steppingClock());
  // Arguments are summarised in key order, giving list=Home, title=Milk. The first entry chains
  // from "0" and takes the clock's first reading.
  const auto entry = log.record("Claude", "add_reminder", {{"title", "Milk"}, {"list", "Home"}},
                                ToolResult::text("Done."), std::string(R"({"id":"1"})"));
  EXPECT_EQ(entry.seq, 1);
  EXPECT_EQ(entry.prevHash, "0");
  EXPECT_EQ(entry.time, "2026-01-05T08:30:00Z");
  EXPECT_EQ(entry.args, "list=Home, title=Milk");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_EQ(entry.snapshot, R"({"id":"1"})");
  auto blank = entry;
  blank.hash = "";
  // The hash is recomputed from prevHash and the line with hash blanked, and the file must hold
  // exactly that one line and its feed.
  EXPECT_EQ(entry.hash, Sha256::hexDigest("0" + serializeAuditEntry(blank)));
  EXPECT_EQ(readText(path_), serializeAuditEntry(entry) + "\n");
  EXPECT_EQ(log.lastSeq(), 1);
  EXPECT_EQ(log.lastHash(), entry.hash);

  const auto second = recordCall(log, 2);
  EXPECT_EQ(second.seq, 2);
  EXPECT_EQ(second.prevHash, entry.hash);
  EXPECT_EQ(log.verifyChain(), ChainStatus::intact(2));
}

TEST_F(AuditLogTest, NoteRecordsTheUsersOwnAction) {
  AuditLog log(path_, steppingClock());
  // note is written as the user's own action: client You, no arguments, outcome ok, and neither
  // snapshot nor undid.
  log.note("pause");
  auto entry = parseAuditEntry(linesOf(path_).at(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->client, "You");
  EXPECT_EQ(entry->tool, "pause");
  EXPECT_EQ(entry->args, "");
  EXPECT_EQ(entry->outcome, "ok");
  EXPECT_FALSE(entry->snapshot);
  EXPECT_FALSE(entry->undid);
}

TEST_F(AuditLogTest, ControlCharactersAndBrokenUTF8AreWrittenSafely) {
  AuditLog log(path_, steppingClock());
  const auto entry = log.record(
      "A\x01"
      "B",
      "t\n", {}, ToolResult::failure("tab\there"), std::string("snap \xff"));
  const auto line = linesOf(path_).at(0);
  EXPECT_NE(line.find(R"("client":"A\u0001B")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("tool":"t\n")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("outcome":"tab\there")"), std::string::npos) << line;
  // The returned entry already holds the U+FFFD replacement, so it equals what parsing the line
  // gives and the chain verifies.
  EXPECT_EQ(entry.snapshot, "snap \xef\xbf\xbd");
  EXPECT_EQ(parseAuditEntry(line), entry);
  EXPECT_EQ(log.verifyChain(), ChainStatus::intact(1));
}

TEST_F(AuditLogTest, VerificationFindsEditsAndRemovals) {
  using Edit = std::function<std::string(std::vector<std::string>)>;
  auto replaced = [](std::string line, std::string_view from, std::string_view to) {
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    std::string name;
    Edit edit;
    ChainStatus status;
  };
  // broken(n) names the last seq that checked out before the first bad line. Changing entry 3
  // breaks at 2 through its hash, deleting the middle line puts seq 4 after 2, and swapping puts
  // seq 3 after 1. A whole line of garbage breaks after 5, while a deleted last line leaves a
  // shorter intact chain and blank lines are skipped.
  const Case cases[] = {
      {"untouched", [](auto lines) { return joined(lines); }, ChainStatus::intact(5)},
      {"outcome of entry 3 changed",
       [&](auto lines) {
         lines[2] = replaced(lines[2], "\"outcome\":\"ok\"", "\"outcome\":\"ko\"");
         return joined(lines);
       },
       ChainStatus::broken(2)},
      {"one character of entry 3 changed",
       [&](auto lines) {
         lines[2] = replaced(lines[2], "Milk 3", "Milk 4");
         return joined(lines);
       },
       ChainStatus::broken(2)},
      {"last line deleted",
       [](auto lines) {
         lines.pop_back();
         return joined(lines);
       },
       ChainStatus::intact(4)},
      {"middle line deleted",
       [](auto lines) {
         lines.erase(lines.begin() + 2);
         return joined(lines);
       },
       ChainStatus::broken(2)},
      {"lines swapped",
       [](auto lines) {
         std::swap(lines[1], lines[2]);
         return joined(lines);
       },
       ChainStatus::broken(1)},
      {"first line unreadable",
       [](auto lines) {
         lines[0] = "{";
         return joined(lines);
       },
       ChainStatus::broken(0)},
      {"garbage appended", [](auto lines) { return joined(lines) + "garbage\n"; },
       ChainStatus::broken(5)},
      {"blank lines between", [](auto lines) { return "\n" + joined(lines) + "\n\n"; },
       ChainStatus::intact(5)},
      {"emptied", [](auto) { return std::string(); }, ChainStatus::intact(0)},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    {
      // The writing log lives only in this scope, so it is closed before the file is edited
      // underneath.
      AuditLog log(path_, steppingClock());
      for (int i = 1; i <= 5; ++i) recordCall(log, i);
    }
    writeText(path_, c.edit(linesOf(path_)));
    AuditLog log(path_);
    EXPECT_EQ(log.verifyChain(), c.status) << c.name;
    // The report's chain status must agree with verifyChain in every case.
    EXPECT_EQ(log.report(100).chain, c.status) << c.name;
  }
  std::filesystem::remove(path_);
  // A file that does not exist is an intact chain of zero with no entries.
  EXPECT_EQ(AuditLog(path_).verifyChain(), ChainStatus::intact(0));
  EXPECT_EQ(AuditLog(path_).report(100).entries.size(), 0u);
}

TEST_F(AuditLogTest, ReopeningRestoresTheLastEntry) {
  AuditEntry third;
  {
    AuditLog log(path_, steppingClock());
    for (int i = 1; i <= 3; ++i) third = recordCall(log, i);
  }
  {
    AuditLog log(path_, steppingClock());
    // The new log reads seq and hash back from the last line, so the next entry continues the
    // chain.
    EXPECT_EQ(log.lastSeq(), 3);
    EXPECT_EQ(log.lastHash(), third.hash);
    const auto fourth = recordCall(log, 4);
    EXPECT_EQ(fourth.seq, 4);
    EXPECT_EQ(fourth.prevHash, third.hash);
    EXPECT_EQ(log.verifyChain(), ChainStatus::intact(4));
  }
  // An unreadable last line is passed over; the chain then breaks at it.
  writeText(path_, readText(path_) + "{\"seq\":\n");
  AuditLog log(path_, steppingClock());
  // The last line that decodes gives 4, so the new entry is 5. The unreadable line now sits
  // between 4 and 5, breaking the chain after 4.
  EXPECT_EQ(log.lastSeq(), 4);
  EXPECT_EQ(recordCall(log, 5).seq, 5);
  EXPECT_EQ(log.verifyChain(), ChainStatus::broken(4));
}

TEST_F(AuditLogTest, ATornLastLineIsLeftOutAndTheNextEntryStartsItsOwnLine) {
  AuditEntry third;
  {
    AuditLog log(path_, steppingClock());
    for (int i = 1; i <= 3; ++i) third = recordCall(log, i);
  }
  // A crash in the middle of the fourth append.
  AuditEntry lost = third;
  lost.seq = 4;
  // Fifty bytes of a seq-4 line with no feed imitate the half-written append.
  writeText(path_, readText(path_) + serializeAuditEntry(lost).substr(0, 50));

  // Read beside the writer, the fragment is a line still being written.
  AuditLog log(path_, steppingClock());
  EXPECT_EQ(log.lastSeq(), 3);
  EXPECT_EQ(log.verifyChain(), ChainStatus::intact(3));
  EXPECT_EQ(log.report(10).chain, ChainStatus::intact(3));
  EXPECT_EQ(log.report(10).entries.size(), 3u);

  // Appending first ends the fragment with a feed, so the new entry gets its own line and the file
  // has five lines.
  const auto fourth = recordCall(log, 4);
  const auto lines = linesOf(path_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], serializeAuditEntry(lost).substr(0, 50));
  EXPECT_EQ(lines[4], serializeAuditEntry(fourth));
  EXPECT_EQ(lastAuditEntry(path_), fourth);
  const auto report = log.report(10);
  ASSERT_EQ(report.entries.size(), 4u);
  // Reports list entries newest first.
  EXPECT_EQ(report.entries[0], fourth);
  // Once followed by another line, the fragment is an unreadable line in the middle.
  EXPECT_EQ(report.chain, ChainStatus::broken(3));
  // A fresh log skips the unreadable fragment and restores from entry 4.
  EXPECT_EQ(AuditLog(path_).lastSeq(), 4);
}

// Another writer adds to the file between two appends of a running log: a torn fragment is
// ended before the next entry, a whole line is not, and each append reports where its own line
// ends (what the usage checkpoint keeps).
TEST_F(AuditLogTest, AppendsAfterAnotherWriterStartTheirOwnLine) {
  AuditLog log(path_, steppingClock());
  std::vector<std::uint64_t> ends;
  // The observer receives each appended entry and the byte offset where its line ends.
  log.setAppendObserver([&](const AuditEntry&, std::uint64_t end) { ends.push_back(end); });
  const auto fileSize = [&] { return std::filesystem::file_size(path_); };
  recordCall(log, 1);
  EXPECT_EQ(ends.back(), fileSize());

  writeText(path_, readText(path_) + "{\"seq\":");  // torn
  // The torn tail gets a feed before entry 2, and the reported end still equals the file size.
  const auto second = recordCall(log, 2);
  EXPECT_EQ(ends.back(), fileSize());
  writeText(path_, readText(path_) + "a whole line\n");
  // After a whole line no extra feed is added, which is why the file has exactly five lines.
  const auto third = recordCall(log, 3);
  EXPECT_EQ(ends.back(), fileSize());

  const auto lines = linesOf(path_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "{\"seq\":");
  EXPECT_EQ(lines[2], serializeAuditEntry(second));
  EXPECT_EQ(lines[3], "a whole line");
  EXPECT_EQ(lines[4], serializeAuditEntry(third));
}

TEST_F(AuditLogTest, LostWritesAreSilentAndShowInTheChain) {
  // A plain file where the log's folder should be makes every write fail.
  writeText(folder_ / "blocker", "a file where the folder should be");
  AuditLog lost(folder_ / "blocker" / "audit.jsonl", steppingClock());
  const auto first = recordCall(lost, 1);
  // record still returns a chained entry and advances seq in memory without throwing, while
  // verifyChain finds no file and reports an empty intact chain.
  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(recordCall(lost, 2).prevHash, first.hash);
  EXPECT_EQ(lost.lastSeq(), 2);
  EXPECT_EQ(lost.verifyChain(), ChainStatus::intact(0));
}

TEST_F(AuditLogTest, ConcurrentRecordsFormOneChain) {
  AuditLog log(path_, steppingClock());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads each record 200 calls against one log, and all 1600 must form one chain with
    // no gaps or forks.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) recordCall(log, i, "client " + std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(log.verifyChain(), ChainStatus::intact(1600));
  // referenceVerify decodes, rewrites and hashes every line, independently of the log's own
  // verification.
  EXPECT_EQ(test::referenceVerify(readText(path_)), ChainStatus::intact(1600));
}

class AuditUndoTest : public AuditLogTest {
 protected:
  AuditUndoTest() {
    // The notes provider owns delete_note and read_note, and the health provider owns mac_status
    // with a non-default tool setup. The refusal test expects mac_status entries to be refused for
    // undo.
    notes_ = std::make_shared<FakeProvider>(
        "notes", std::map<std::string, FakeProvider::Tool>{{"delete_note", {}}, {"read_note", {}}});
    status_ = std::make_shared<FakeProvider>(
        "health", std::map<std::string, FakeProvider::Tool>{
                      {"mac_status", {std::nullopt, ToolResult::text("Up."), false}}});
    providers_ = {status_, notes_};
    // log_ can be used here because the base fixture, with path_, is built before this class's
    // members.
    recordCall(log_, 1, "Claude", kSnapshot, "delete_note");   // 1: undoable
    recordCall(log_, 2, "Claude", std::nullopt, "read_note");  // 2: changed nothing
    recordCall(log_, 3, "Claude", kSnapshot, "unowned_tool");  // 3: no provider owns it
    recordCall(log_, 4, "Claude", kSnapshot, "mac_status");    // 4: provider without undo
  }

  // runTask drives the undo coroutine to completion, and each call builds a new registry over the
  // same providers.
  std::string undo(std::int64_t seq) { return runTask(log_.undo(seq, registry())); }

  static constexpr const char* kSnapshot = R"({"id":"n1","body":"Hello"})";
  AuditLog log_{path_, steppingClock()};
  std::shared_ptr<FakeProvider> notes_;
  std::shared_ptr<FakeProvider> status_;
  std::vector<std::shared_ptr<ToolProvider>> providers_;
  std::shared_ptr<const ToolRegistry> registry() const {
    return std::make_shared<ToolRegistry>(providers_);
  }
};

TEST_F(AuditUndoTest, RefusalsNameTheirReason) {
  // The first undo must succeed so that the last case, entry 1 again, is refused as already
  // undone.
  ASSERT_EQ(undo(1), "Put back delete_note.");
  struct Case {
    std::int64_t seq;
    AuditError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {999, AuditError::Kind::noEntry, "There is no entry 999 in the record."},
      {2, AuditError::Kind::nothingToUndo,
       "That entry changed nothing, so there is nothing to put back."},
      {3, AuditError::Kind::cannotUndo, "Zulmo cannot undo \"unowned_tool\"."},
      {4, AuditError::Kind::cannotUndo, "Zulmo cannot undo \"mac_status\"."},
      {1, AuditError::Kind::alreadyUndone, "That one was already undone."},
  };
  for (const auto& c : cases) {
    try {
      undo(c.seq);
      ADD_FAILURE() << "undo " << c.seq << " succeeded";
    } catch (const AuditError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.seq;
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Refusals write nothing, so only the successful undo adds entry 5.
  EXPECT_EQ(log_.lastSeq(), 5);  // only the one undo was written
}

TEST_F(AuditUndoTest, SuccessAppendsAnUndoEntry) {
  EXPECT_EQ(undo(1), "Put back delete_note.");
  ASSERT_EQ(notes_->undone().size(), 1u);
  // The provider gets the tool name and the stored snapshot unchanged.
  EXPECT_EQ(notes_->undone()[0],
            std::make_pair(std::string("delete_note"), std::string(kSnapshot)));
  // report(1) returns only the newest entry, which is the undo itself.
  const auto report = log_.report(1);
  ASSERT_EQ(report.entries.size(), 1u);
  const auto& entry = report.entries[0];
  EXPECT_EQ(entry.seq, 5);
  EXPECT_EQ(entry.client, "You");
  EXPECT_EQ(entry.tool, "undo");
  EXPECT_EQ(entry.args, "entry=1");
  EXPECT_EQ(entry.outcome, "ok");
  EXPECT_EQ(entry.undid, 1);
  EXPECT_FALSE(entry.snapshot);
  EXPECT_EQ(report.undone, std::set<std::int64_t>{1});
  EXPECT_EQ(report.chain, ChainStatus::intact(5));
}

TEST_F(AuditUndoTest, ProviderErrorsPassThroughAndWriteNothing) {
  struct Locked : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The co_return after the throw makes the lambda a coroutine, so the exception is raised when
  // the task runs.
  notes_->onUndo = []() -> Task<void> {
    throw Locked("The note is locked.");
    co_return;
  };
  EXPECT_THROW(
      {
        try {
          undo(1);
        } catch (const Locked& error) {
          EXPECT_EQ(std::string(error.what()), "The note is locked.");
          // The provider's own exception type must come through unchanged, not as an AuditError.
          throw;
        }
      },
      Locked);
  // Nothing was appended for the failed undo, and entry 1 stays undoable.
  EXPECT_EQ(log_.lastSeq(), 4);
  notes_->onUndo = nullptr;
  EXPECT_EQ(undo(1), "Put back delete_note.");  // the failed try did not count as undone
}

TEST_F(AuditUndoTest, EntriesRecordedDuringTheUndoComeFirst) {
  // An entry recorded while the provider runs takes seq 5, so the undo entry written afterwards
  // gets 6 and the chain stays intact.
  notes_->onUndo = [this]() -> Task<void> {
    recordCall(log_, 5);
    co_return;
  };
  undo(1);
  const auto report = log_.report(2);
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_EQ(report.entries[0].tool, "undo");
  EXPECT_EQ(report.entries[0].seq, 6);
  EXPECT_EQ(report.entries[1].tool, "add_reminder");
  EXPECT_EQ(report.chain, ChainStatus::intact(6));
}

TEST_F(AuditUndoTest, ASecondUndoWhileTheFirstRunsIsRefused) {
  boost::asio::io_context context;
  // A timer set to the far future holds the first undo inside the provider until it is released.
  boost::asio::steady_timer gate(context, std::chrono::steady_clock::time_point::max());
  notes_->onUndo = [&]() -> Task<void> {
    boost::system::error_code ignored;
    co_await gate.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  };
  std::optional<std::string> first;
  std::optional<AuditError::Kind> second;
  boost::asio::co_spawn(
      context, [&]() -> Task<void> { first = co_await log_.undo(1, registry()); },
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  // The second coroutine runs while the first is suspended at the gate, and its undo of the same
  // entry must be refused as already undone.
  boost::asio::co_spawn(
      context,
      [&]() -> Task<void> {
        try {
          co_await log_.undo(1, registry());
        } catch (const AuditError& error) {
          second = error.kind();
        }
        // Changing the expiry cancels the pending wait, whose error redirect_error swallows, so
        // the first undo resumes and writes entry 5.
        gate.expires_at(std::chrono::steady_clock::time_point::min());  // let the first finish
      },
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  context.run();
  EXPECT_EQ(first, "Put back delete_note.");
  EXPECT_EQ(second, AuditError::Kind::alreadyUndone);
  // The provider ran only once, and only one undo entry exists.
  EXPECT_EQ(notes_->undone().size(), 1u);
  EXPECT_EQ(log_.lastSeq(), 5);
}

TEST_F(AuditLogTest, ReportShowsTheLatestAndCountsAll) {
  auto notes = std::make_shared<FakeProvider>(
      "notes", std::map<std::string, FakeProvider::Tool>{{"delete_note", {}}});
  const std::vector<std::shared_ptr<ToolProvider>> providers = {notes};
  AuditLog log(path_, steppingClock());
  const std::vector<std::string> clients = {"Claude", "Cursor", "An app"};
  std::map<std::string, std::int64_t> expectedCounts;
  for (int i = 1; i <= 248; ++i) {
    // i = 50, 100, 150 and 200 are notes, so 244 calls and four notes make 248 entries, and the
    // two undos bring the last seq to 250.
    if (i % 50 == 0) {
      log.note(i % 100 == 0 ? "resume" : "pause");
      continue;
    }
    // i*i % 3 is 0 when i is a multiple of 3 and 1 otherwise.
    const auto& client = clients[static_cast<std::size_t>(i * i) % clients.size()];
    ++expectedCounts[client];
    // Only calls 5 and 17 carry a snapshot, so only they can be undone.
    recordCall(log, i, client, i == 5 || i == 17 ? std::optional<std::string>("{}") : std::nullopt,
               "delete_note");
  }
  const auto registry = std::make_shared<ToolRegistry>(providers);
  runTask(log.undo(5, registry));
  runTask(log.undo(17, registry));
  ASSERT_EQ(log.lastSeq(), 250);

  const auto report = log.report(100);
  ASSERT_EQ(report.entries.size(), 100u);
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    EXPECT_EQ(report.entries[i].seq, 250 - static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(report.undone, (std::set<std::int64_t>{5, 17}));
  EXPECT_EQ(report.chain, ChainStatus::intact(250));
  std::vector<ClientCount> expected;
  for (const auto& [name, count] : expectedCounts) expected.push_back({name, count});
  // byClient is ordered by count, largest first, then by name, and it leaves out the user's own
  // entries.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  EXPECT_EQ(report.byClient, expected);
  for (const auto& client : report.byClient) EXPECT_NE(client.name, "You");

  // A limit of 0 returns no entries but still counts every client.
  EXPECT_EQ(log.report(0).entries.size(), 0u);
  EXPECT_EQ(log.report(0).byClient, expected);
  EXPECT_EQ(log.report(1000).entries.size(), 250u);
  EXPECT_EQ(log.report(1000).entries.back().seq, 1);
  // A limit far beyond the file takes only what the file holds.
  EXPECT_EQ(log.report(100'000'000'000).entries.size(), 250u);
  EXPECT_EQ(log.report(SIZE_MAX).entries.front().seq, 250);
}

TEST_F(AuditLogTest, ReportSkipsUnreadableLinesButCountsTheRest) {
  {
    AuditLog log(path_, steppingClock());
    for (int i = 1; i <= 4; ++i) recordCall(log, i, i % 2 ? "Claude" : "Cursor");
  }
  auto lines = linesOf(path_);
  lines[1] = "not an entry";
  writeText(path_, joined(lines));
  const auto report = AuditLog(path_).report(10);
  ASSERT_EQ(report.entries.size(), 3u);
  EXPECT_EQ(report.entries[0].seq, 4);
  EXPECT_EQ(report.entries[1].seq, 3);
  EXPECT_EQ(report.entries[2].seq, 1);
  EXPECT_EQ(report.byClient, (std::vector<ClientCount>{{"Claude", 2}, {"Cursor", 1}}));
  EXPECT_EQ(report.chain, ChainStatus::broken(1));
}

void expectSameReport(const AuditReport& actual, const AuditReport& expected,
                      const std::string& label) {
  EXPECT_EQ(actual.entries, expected.entries) << label;
  EXPECT_EQ(actual.undone, expected.undone) << label;
  EXPECT_EQ(actual.byClient, expected.byClient) << label;
  EXPECT_EQ(actual.chain, expected.chain) << label;
}

// Reports after the first one answer from what the log remembers while only it wrote the file;
// every other change brings back the full check.
TEST_F(AuditLogTest, RepeatedReportsCatchEveryOutsideChange) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    ChainStatus chain;
  };
  const Case cases[] = {
      {"an early line edited in place, size and modification time put back",
       [](const std::filesystem::path& path) {
         // The edit keeps the file's size and restores its access and modification times, so
         // comparing size and time alone would see no change. Entry 2 is altered, so the chain
         // breaks after 1.
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         const auto bytes = readText(path);
         const auto at = bytes.find("Milk 2");
         ASSERT_NE(at, std::string::npos);
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "S", 1, static_cast<off_t>(at)), 1);
         ::close(fd);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         struct stat after {};
         ASSERT_EQ(::stat(path.c_str(), &after), 0);
         ASSERT_EQ(after.st_size, before.st_size);
         ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
         ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
       },
       ChainStatus::broken(1)},
      {"a line appended by another program",
       [](const std::filesystem::path& path) {
         const auto lines = linesOf(path);
         // Repeating the last line gives a second seq 8, breaking the chain after 8.
         writeText(path, readText(path) + lines.back() + "\n");
       },
       ChainStatus::broken(8)},
      {"the file replaced by an edited copy",
       [](const std::filesystem::path& path) {
         // Renaming an edited copy over the path replaces the file itself. Line index 4 is entry
         // 5, so the chain breaks after 4.
         auto lines = linesOf(path);
         lines[4][lines[4].find("Milk")] = 'S';
         const auto copy = path.string() + ".new";
         writeText(copy, joined(lines));
         std::filesystem::rename(copy, path);
       },
       ChainStatus::broken(4)},
      {"the last line removed",
       [](const std::filesystem::path& path) {
         auto lines = linesOf(path);
         lines.pop_back();
         writeText(path, joined(lines));
       },
       ChainStatus::intact(7)},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder.
    std::filesystem::remove_all(path_.parent_path());
    AuditLog log(path_, steppingClock());
    // Six calls plus the note make seven entries. Entry 8 is recorded after the first report, so
    // it is one of the log's own appends.
    for (int i = 1; i <= 6; ++i) recordCall(log, i, i % 3 ? "Claude" : "Cursor");
    log.note("pause");
    log.report(10);  // the full check
    recordCall(log, 8, "Cursor");
    // A fresh log reading the file is the reference that each report of the running log must
    // match.
    expectSameReport(log.report(10), AuditLog(path_).report(10), c.name + ": own appends");
    EXPECT_EQ(log.verifyChain(), ChainStatus::intact(8)) << c.name;

    c.change(path_);
    const auto report = log.report(10);
    EXPECT_EQ(report.chain, c.chain) << c.name;
    EXPECT_EQ(log.verifyChain(), c.chain) << c.name;
    expectSameReport(report, AuditLog(path_).report(10), c.name);
    // And on from there: appends after the change are followed again.
    recordCall(log, 9);
    // After the change and one more append, the running log must still agree with a fresh read.
    expectSameReport(log.report(10), AuditLog(path_).report(10), c.name + ": after");
  }
}

}  // namespace
}  // namespace zulmo
