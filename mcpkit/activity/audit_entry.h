#pragma once
// AuditEntry: one line of "audit.jsonl", and the pure functions around it: the line format, the
// digest that chains entries, and the summaries that record() writes into an entry.
//
// A line is the entry as compact JSON with the keys in this order: args, client, hash, outcome,
// prevHash, seq, snapshot, time, tool, undid ("snapshot" and "undid" only when present). seq and
// undid are integers, everything else text. See docs/formats/audit.md.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/core/time_format.h"

namespace zulmo {

class Sha256;
class JSONValue;
using JSONObject = std::map<std::string, JSONValue, std::less<>>;
struct ToolResult;

struct AuditEntry {
  std::int64_t seq = 0;
  std::string time;  // ISO 8601 UTC, whole seconds
  std::string client;
  std::string tool;
  std::string args;
  std::string outcome;
  std::optional<std::string> snapshot;
  std::optional<std::int64_t> undid;
  std::string prevHash;
  std::string hash;

  // `time` read back; the earliest representable date when it cannot be read.
  TimePoint date() const;
  // True when the outcome is not "ok".
  bool isError() const;

  bool operator==(const AuditEntry&) const = default;
};

// The one serialiser of entries, for writing lines and for recomputing digests. No line feed.
std::string serializeAuditEntry(const AuditEntry& entry);
// Strict decoding of one line: a JSON object with every required key of the right kind (seq an
// integer, the texts strings; snapshot and undid may be absent or null). Unknown keys are ignored.
std::optional<AuditEntry> parseAuditEntry(std::string_view line);

// SHA-256 over prevHash followed by the entry serialised with "hash" set to "", as lower-case hex.
std::string auditDigest(const AuditEntry& entry);
std::string auditDigest(const AuditEntry& entry, Sha256& sha);
// Sets the entry's hash to its digest and returns its line (serializeAuditEntry), serialising once.
std::string sealAuditEntry(AuditEntry& entry, Sha256& sha);

// Sorted "key=value" pairs joined with ", "; a value text longer than 80 characters keeps 79 and
// gets "…".
std::string auditArgumentSummary(const JSONObject& arguments);
// The text form of one value in the summary: text as it is, integers in decimal, doubles in their
// shortest round-trip form (5.0, 0.1, 1e-05, 1e+16), true/false, null as "", arrays as "[a, b]",
// objects as "[\"k\": v]" ("[:]" when empty), data as a base64 data URL.
std::string auditValueText(const JSONValue& value);
// The shortest round-trip decimal form of a double as the summary writes it.
std::string auditDoubleText(double value);
// "ok", or the first text of a failure ("error" when it has none) cut to 160 characters.
std::string auditOutcome(const ToolResult& result);

}  // namespace zulmo
