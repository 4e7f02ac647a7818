#pragma once
// The straightforward reading of "audit.jsonl" that the audit fuzz targets hold the activity code
// to: split at LF, decode each line, write it again with serializeAuditEntry, hash that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_scan.h"

namespace zulmo::fuzz {

// Lines split at LF, empty pieces dropped, each decoded (nothing when it does not decode). A last
// piece without LF that does not decode is a line still being written: it is left out.
struct AuditFile {
  std::vector<std::string_view> lines;
  std::vector<std::optional<AuditEntry>> entries;
  bool tornLastLine = false;
};

inline AuditFile readAuditFile(std::string_view bytes) {
  AuditFile file;
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const auto line = bytes.substr(0, feed);
    if (!line.empty()) {
      file.lines.push_back(line);
      file.entries.push_back(parseAuditEntry(line));
    }
    bytes.remove_prefix(feed == std::string_view::npos ? bytes.size() : feed + 1);
    if (feed == std::string_view::npos && !line.empty() && !file.entries.back()) {
      file.lines.pop_back();
      file.entries.pop_back();
      file.tornLastLine = true;
    }
  }
  return file;
}

inline ChainStatus referenceChain(const std::vector<std::optional<AuditEntry>>& entries) {
  std::int64_t previous = 0;
  std::string expected = "0";
  for (const auto& entry : entries) {
    if (!entry || entry->seq != previous + 1 || entry->prevHash != expected ||
        auditDigest(*entry) != entry->hash) {
      return ChainStatus::broken(previous);
    }
    previous = entry->seq;
    expected = entry->hash;
  }
  return ChainStatus::intact(previous);
}

}  // namespace zulmo::fuzz
