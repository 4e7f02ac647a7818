/*
 * Runs scanAuditFile and lastAuditEntry over files written from the fixture's chained entries.
 * scanAuditFile hands a visitor each line with its byte offset and an AuditLineCheck, which a
 * ChainVerifier folds into a chain status. The cases cover reads across chunk boundaries, lines
 * longer than a chunk, a byte limit and a last piece without a feed. lastAuditEntry must return
 * the last line that decodes, however much unreadable text follows it.
 */
#include "mcpkit/activity/audit_file_reader.h"

#include <gtest/gtest.h>

#include "tests/mcpkit/activity/audit_chain_fixture.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::chainedEntries;
using test::linesOf;

class AuditFileScan : public ::testing::Test {
 protected:
  // Visits every line of the file, checking offsets and feeding the chain.
  ChainStatus scan(const std::string& bytes, std::optional<std::uint64_t> limit = std::nullopt,
                   std::vector<std::int64_t>* seqs = nullptr) {
    // Each line handed over must be the exact bytes at its offset in the written text. Only
    // decodable lines add their seq, but every line goes to the verifier.
    test::writeText(path_, bytes);
    ChainVerifier chain;
    const bool opened =
        scanAuditFile(path_, limit, true,
                      [&](std::string_view line, std::uint64_t offset, AuditLineCheck& check) {
                        EXPECT_EQ(bytes.substr(offset, line.size()), line);
                        if (seqs && check.decodable) seqs->push_back(check.seq);
                        chain.add(check);
                        return AuditScanNext::more;
                      });
    EXPECT_TRUE(opened);
    return chain.status();
  }

  test::TempDir folder_;
  std::filesystem::path path_ = folder_ / "audit.jsonl";
};

TEST_F(AuditFileScan, ChunkBoundariesAndLongLines) {
  // More than one read chunk, and one line longer than a chunk.
  auto entries = chainedEntries(16000, 4, 300);
  const std::string bytes = linesOf(entries);
  // 16000 entries with 300-byte snapshots must pass 5 MiB, so the scan spans many reads.
  ASSERT_GT(bytes.size(), std::size_t{5} << 20);
  std::vector<std::int64_t> seqs;
  EXPECT_EQ(scan(bytes, std::nullopt, &seqs), ChainStatus::intact(16000));
  EXPECT_EQ(seqs.size(), 16000u);

  // Only every third entry carries a snapshot, so of these three only the third line is over 9
  // MiB.
  auto huge = chainedEntries(3, 4, std::size_t{9} << 20);
  EXPECT_EQ(scan(linesOf(huge)), ChainStatus::intact(3));
}

TEST_F(AuditFileScan, LastPieceWithoutFeedAndByteLimit) {
  const std::string bytes = linesOf(chainedEntries(5));
  EXPECT_EQ(scan(bytes.substr(0, bytes.size() - 1)), ChainStatus::intact(5));
  // A line still being written is left out, wherever the reading stops.
  std::vector<std::int64_t> seqs;
  // Cutting 10 bytes leaves entry 5 unparseable and without a feed, so only entries 1 to 4 are
  // visited.
  EXPECT_EQ(scan(bytes.substr(0, bytes.size() - 10), std::nullopt, &seqs), ChainStatus::intact(4));
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(scan(bytes, bytes.size() - 10), ChainStatus::intact(4));
  // This is the offset of the fourth feed; a limit one past it covers exactly four whole lines.
  const auto fourth =
      bytes.find('\n', bytes.find('\n', bytes.find('\n', bytes.find('\n') + 1) + 1) + 1);
  EXPECT_EQ(scan(bytes, fourth + 1), ChainStatus::intact(4));
  // A file that cannot be opened makes scanAuditFile return false.
  EXPECT_FALSE(scanAuditFile(
      folder_ / "missing.jsonl", std::nullopt, true,
      [](std::string_view, std::uint64_t, AuditLineCheck&) { return AuditScanNext::more; }));
}

TEST_F(AuditFileScan, LastEntryIsTheLastDecodableLine) {
  const auto entries = chainedEntries(5);
  const std::string bytes = linesOf(entries);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::int64_t> seq;
  };
  // A torn or garbage tail never hides entry 5, even 200000 bytes of it followed by another
  // unterminated piece. The line {} lacks the required fields, so a file of only garbage has no
  // last entry.
  const Case cases[] = {
      {"whole", bytes, 5},
      {"no final feed", bytes.substr(0, bytes.size() - 1), 5},
      {"a torn last line", bytes + serializeAuditEntry(entries[0]).substr(0, 40), 5},
      {"garbage after", bytes + "not json\n\n", 5},
      {"far garbage after", bytes + std::string(200000, 'x') + "\n" + std::string(70000, 'y'), 5},
      {"only garbage", "{}\nnope\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    test::writeText(path_, c.bytes);
    auto last = lastAuditEntry(path_);
    ASSERT_EQ(last.has_value(), c.seq.has_value()) << c.name;
    if (last) {
      EXPECT_EQ(last->seq, *c.seq) << c.name;
      EXPECT_EQ(*last, entries[static_cast<std::size_t>(*c.seq - 1)]) << c.name;
    }
  }
  EXPECT_FALSE(lastAuditEntry(folder_ / "missing.jsonl"));
}

}  // namespace
}  // namespace zulmo
