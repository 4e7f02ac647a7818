// "audit.jsonl" bytes as the activity record checks them, without the file: each line through
// parseAuditEntry and through AuditLineChecker (whose canonical-line fast path skips the JSON
// decoder), and the chain over all of them (verifyAuditLines).
//
// Invariants, against the straightforward reading (decode, re-serialise, hash): the fast path
// agrees on every field and on the digest verdict; a line is canonical exactly when re-serialising
// it gives the same bytes, and a re-serialised line decodes to the same entry; verifyAuditLines
// gives the reference verdict; the entries re-chained with correct hashes (every other line with
// an extra space, so not canonical) verify as intact.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/audit_reference.h"
#include "fuzz/fuzz_support.h"

namespace zulmo {
namespace {

void checkLine(std::string_view line, const std::optional<AuditEntry>& entry,
               AuditLineChecker& checker) {
  const AuditLineCheck check = checker.check(line, true);
  ZULMO_FUZZ_CHECK(check.decodable == entry.has_value());
  if (!entry) {
    ZULMO_FUZZ_CHECK(!isCanonicalAuditLine(line));
    return;
  }
  ZULMO_FUZZ_CHECK(check.seq == entry->seq);
  ZULMO_FUZZ_CHECK(check.undid == entry->undid);
  ZULMO_FUZZ_CHECK(check.prevHash == entry->prevHash);
  ZULMO_FUZZ_CHECK(check.hash == entry->hash);
  ZULMO_FUZZ_CHECK(check.client == entry->client);
  ZULMO_FUZZ_CHECK(check.digestChecked);
  ZULMO_FUZZ_CHECK(check.digestMatches == (auditDigest(*entry) == entry->hash));

  const std::string written = serializeAuditEntry(*entry);
  ZULMO_FUZZ_CHECK(parseAuditEntry(written) == entry);
  ZULMO_FUZZ_CHECK(isCanonicalAuditLine(written));
  ZULMO_FUZZ_CHECK(isCanonicalAuditLine(line) == (written == line));
  (void)entry->date();
}

// The decodable entries numbered from 1 and chained with correct hashes; every other line gets a
// space after its opening brace, which changes its bytes but not its content.
std::string rechained(const std::vector<std::optional<AuditEntry>>& entries, std::int64_t& count) {
  std::string file;
  std::string previous = "0";
  count = 0;
  for (const auto& decoded : entries) {
    if (!decoded) continue;
    AuditEntry entry = *decoded;
    entry.seq = ++count;
    entry.prevHash = previous;
    entry.hash = auditDigest(entry);
    previous = entry.hash;
    std::string line = serializeAuditEntry(entry);
    if (count % 2 == 0) line.insert(1, " ");
    file += line;
    file += '\n';
  }
  return file;
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view bytes = fuzz::asText(data, size);
  const fuzz::AuditFile file = fuzz::readAuditFile(bytes);

  AuditLineChecker checker;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    checkLine(file.lines[i], file.entries[i], checker);
  }
  ZULMO_FUZZ_CHECK(verifyAuditLines(bytes) == fuzz::referenceChain(file.entries));

  std::int64_t count = 0;
  const std::string sealed = rechained(file.entries, count);
  ZULMO_FUZZ_CHECK(verifyAuditLines(sealed) == ChainStatus::intact(count));
  return 0;
}
