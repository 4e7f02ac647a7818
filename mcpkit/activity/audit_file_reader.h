#pragma once
// Reading "audit.jsonl" from disk for the log: in chunks, lines checked by audit_scan.h, or only
// the lines that are needed. Each function opens the file itself and holds no lock; a file another
// process is appending to reads as it stood, without a last line still being written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_scan.h"

namespace zulmo {

enum class AuditScanNext { more, moreWithoutDigests, stop };

// Reads the file in order, in chunks, and calls `visit` for every line (as splitAuditLines finds
// them) with its byte offset and its check (digests computed while the visitor asks for them).
// Lines are checked on up to four threads; `visit` runs on the calling thread, in file order.
// `byteLimit` stops reading there (the length of the file when the caller last finished writing).
// Returns false when the file cannot be opened or read; lines visited before a read error stay
// visited.
using AuditLineVisitor = std::function<AuditScanNext(std::string_view line, std::uint64_t offset,
                                                     AuditLineCheck& check)>;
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
