// "audit.jsonl" as AuditLog reads it from disk: the last entry at start-up, verifyChain(),
// report(), and one more entry appended.
//
// Invariants, against the straightforward reading (decode, re-serialise, hash): start-up restores
// the last decodable entry's seq and hash; verifyChain() and report() give the reference chain
// verdict; report() gives the newest decodable entries, every undone seq and the client counts in
// order; an entry appended continues the chain, on a line of its own after a torn last line.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/audit_reference.h"
#include "fuzz/fuzz_support.h"
#include "mcpkit/activity/audit_log.h"

namespace {

constexpr std::size_t kReportLimit = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view bytes = fuzz::asText(data, size);
  const fuzz::AuditFile file = fuzz::readAuditFile(bytes);
  const ChainStatus chain = fuzz::referenceChain(file.entries);

  const auto path = fuzz::scratchDirectory() / "audit.jsonl";
  fuzz::writeScratchFile(path, bytes);
  AuditLog log(path, [] { return TimePoint{std::chrono::seconds{1767601800}}; });

  std::vector<const AuditEntry*> decodable;
  std::set<std::int64_t> undone;
  std::map<std::string, std::int64_t> perClient;
  for (const auto& entry : file.entries) {
    if (!entry) continue;
    decodable.push_back(&*entry);
    if (entry->undid) undone.insert(*entry->undid);
    if (entry->client != AuditLog::selfClient) ++perClient[entry->client];
  }
  const std::int64_t lastSeq = decodable.empty() ? 0 : decodable.back()->seq;
  const std::string lastHash = decodable.empty() ? "0" : decodable.back()->hash;
  ZULMO_FUZZ_CHECK(log.lastSeq() == lastSeq);
  ZULMO_FUZZ_CHECK(log.lastHash() == lastHash);
  ZULMO_FUZZ_CHECK(log.verifyChain() == chain);

  const AuditReport report = log.report(kReportLimit);
  ZULMO_FUZZ_CHECK(report.chain == chain);
  ZULMO_FUZZ_CHECK(report.undone == undone);
  ZULMO_FUZZ_CHECK(report.entries.size() == std::min(kReportLimit, decodable.size()));
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    ZULMO_FUZZ_CHECK(report.entries[i] == *decodable[decodable.size() - 1 - i]);
  }
  ZULMO_FUZZ_CHECK(report.byClient.size() == perClient.size());
  for (std::size_t i = 0; i < report.byClient.size(); ++i) {
    const auto& counted = report.byClient[i];
    ZULMO_FUZZ_CHECK(perClient[counted.name] == counted.count);
    if (i > 0) {
      const auto& before = report.byClient[i - 1];
      ZULMO_FUZZ_CHECK(before.count > counted.count ||
                       (before.count == counted.count && before.name < counted.name));
    }
  }

  // The next entry starts a line of its own, also after a last line without LF.
  log.note("pause");
  const auto nextSeq = static_cast<std::int64_t>(static_cast<std::uint64_t>(lastSeq) + 1);
  ZULMO_FUZZ_CHECK(log.lastSeq() == nextSeq);
  const auto last = lastAuditEntry(path);
  ZULMO_FUZZ_CHECK(last && last->seq == nextSeq && last->prevHash == lastHash);
  ZULMO_FUZZ_CHECK(last->hash == auditDigest(*last) && last->hash == log.lastHash());
  // A torn last line, followed now by the new one, breaks the chain where it stands.
  if (chain.isIntact() && !file.tornLastLine) {
    ZULMO_FUZZ_CHECK(log.verifyChain() == ChainStatus::intact(nextSeq));
  }
  return 0;
}
