#pragma once
// Checking the lines of "audit.jsonl" fast enough for a report of a million entries every two
// seconds. Pure: bytes in, verdicts out; audit_file_reader.h reads the file.
//
// A line written by serializeAuditEntry is canonical: decoding and re-serialising it gives the same
// bytes. For such a line the digest can be taken over the line itself with the hash value left
// out, and the few fields a report needs can be read where they stand, without building a JSON
// document. Every other line (hand-edited, reordered keys, extra spaces, other escapes) goes
// through the full decoder and the serialiser, so the verdict is always the one of "decode,
// re-serialise, hash".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_report.h"
#include "mcpkit/activity/sha256.h"

namespace zulmo {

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

// Verification of a whole file's bytes (lines as splitAuditLines finds them).
ChainStatus verifyAuditLines(std::string_view fileBytes);

// Splits the bytes at LF into lines, dropping empty pieces; `starts` gets each line's offset. The
// piece after the last LF is a line only when it decodes as an entry: anything less is a line still
// being written, or one a crash cut short.
void splitAuditLines(std::string_view bytes, std::vector<std::string_view>& lines,
                     std::vector<std::size_t>& starts);

// Checks batches of lines, splitting a big batch over up to four threads (one AuditLineChecker
// each). run() returns when every line is checked; an exception of any thread is passed on.
class AuditBatchChecker {
 public:
  AuditBatchChecker();
  ~AuditBatchChecker();
  // checks[i] is the check of lines[i]; `bytes` is their total length.
  void run(const std::vector<std::string_view>& lines, std::size_t bytes,
           std::vector<AuditLineCheck>& checks, bool withDigests);

 private:
  std::vector<std::unique_ptr<AuditLineChecker>> checkers_;
};

}  // namespace zulmo
