#pragma once
// Reading "audit.jsonl" fast enough for a report of a million entries every two seconds.
//
// A line written by serializeAuditEntry is canonical: decoding and re-serialising it gives the same
// bytes. For such a line the digest can be taken over the line itself with the hash value left
// out, and the few fields a report needs can be read where they stand, without building a JSON
// document. Every other line (hand-edited, reordered keys, extra spaces, other escapes) goes
// through the full decoder and the serialiser, so the verdict is always the one of "decode,
// re-serialise, hash".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/sha256.h"

namespace zulmo {

struct ChainStatus {
  enum class Kind { intact, broken };
  Kind kind = Kind::intact;
  std::int64_t seq = 0;  // intact: the last entry's seq; broken: the last seq that verified

  static ChainStatus intact(std::int64_t count) { return {Kind::intact, count}; }
  static ChainStatus broken(std::int64_t afterSeq) { return {Kind::broken, afterSeq}; }
  bool isIntact() const { return kind == Kind::intact; }
  bool operator==(const ChainStatus&) const = default;
};

// True when `line` is exactly what serializeAuditEntry writes for the entry it decodes to.
bool isCanonicalAuditLine(std::string_view line);

// What one line says, as far as verification and reports need it. The views point into the line
// or into `decoded`; moving the check keeps them valid, the line must outlive it.
struct AuditLineCheck {
  bool decodable = false;
  bool digestChecked = false;
  bool digestMatches = false;  // the line's hash equals its recomputed digest
  std::int64_t seq = 0;
  std::optional<std::int64_t> undid;
  std::string_view prevHash;
  std::string_view hash;
  std::string_view client;
  std::unique_ptr<AuditEntry> decoded;  // set when the line needed the full decoder
};

// Checks lines one at a time with a reusable digest context. One per thread.
class AuditLineChecker {
 public:
  AuditLineCheck check(std::string_view line, bool withDigest);

 private:
  Sha256 sha_;
};

// The chain rule, fed with the lines in file order.
class ChainVerifier {
 public:
  // Returns false once the chain is broken (at this line or before).
  bool add(const AuditLineCheck& line);
  bool broken() const { return broken_; }
  ChainStatus status() const {
    return broken_ ? ChainStatus::broken(previousSeq_) : ChainStatus::intact(previousSeq_);
  }

 private:
  std::string expectedPrevHash_ = "0";
  std::int64_t previousSeq_ = 0;
  bool broken_ = false;
};

// Verification of a whole file's bytes (lines split at LF, empty pieces dropped).
ChainStatus verifyAuditLines(std::string_view fileBytes);

enum class AuditScanNext { more, moreWithoutDigests, stop };

// Reads the file in order, in chunks, and calls `visit` for every line with its byte offset and
// its check (digests computed while the visitor asks for them). Lines are checked on up to four
// threads; `visit` runs on the calling thread, in file order. `byteLimit` stops reading there (the
// length of the file when the caller last finished writing). Returns false when the file cannot be
// opened or read; lines visited before a read error stay visited.
using AuditLineVisitor =
    std::function<AuditScanNext(std::string_view line, std::uint64_t offset, AuditLineCheck& check)>;
bool scanAuditFile(const std::filesystem::path& path, std::optional<std::uint64_t> byteLimit,
                   bool withDigests, const AuditLineVisitor& visit);

// The last line of the file that decodes as an entry, read from the end backwards.
std::optional<AuditEntry> lastAuditEntry(const std::filesystem::path& path);

// The lines at the given (offset, length) spans, decoded, in the order given; spans that are gone
// or do not decode are left out.
std::vector<AuditEntry> readAuditEntries(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::uint64_t, std::size_t>>& spans);

}  // namespace zulmo
