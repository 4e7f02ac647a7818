#pragma once
// Builds hash-chained audit lines for tests, and the straightforward verification that the fast
// paths must agree with: decode every line, write it again, hash it.

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_scan.h"

namespace zulmo::test {

// Entries 1..count chained from "0", with varied texts; every third one has a snapshot.
inline std::vector<AuditEntry> chainedEntries(int count, unsigned seed = 1,
                                              std::size_t snapshotSize = 40) {
  std::mt19937 random(seed);
  const std::vector<std::string> clients = {"Claude", "Cursor", "An app", "You", "Zed \"beta\""};
  const std::vector<std::string> tools = {"add_reminder", "list_reminders", "mac_status", "pause"};
  std::vector<AuditEntry> entries;
  std::string previous = "0";
  for (int i = 1; i <= count; ++i) {
    AuditEntry entry;
    entry.seq = i;
    entry.time =
        "2026-01-05T08:30:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "Z";
    entry.client = clients[random() % clients.size()];
    entry.tool = tools[random() % tools.size()];
    entry.args = "title=Buy milk/eggs \xe2\x9c\x93, n=" + std::to_string(i);
    entry.outcome = random() % 5 == 0 ? "Zulmo can't reach\nthe list." : "ok";
    if (i % 3 == 0) {
      entry.snapshot = R"({"id":")" + std::to_string(i) + R"(","notes":")" +
                       std::string(snapshotSize, 'n') + "\"}";
    }
    if (i % 7 == 0) entry.undid = i - 1;
    entry.prevHash = previous;
    entry.hash = auditDigest(entry);
    previous = entry.hash;
    entries.push_back(std::move(entry));
  }
  return entries;
}

inline std::string linesOf(const std::vector<AuditEntry>& entries) {
  std::string bytes;
  for (const auto& entry : entries) bytes += serializeAuditEntry(entry) + "\n";
  return bytes;
}

inline std::vector<std::string> splitAtFeeds(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    auto stop = bytes.find('\n', start);
    if (stop == std::string_view::npos) stop = bytes.size();
    if (stop > start) lines.emplace_back(bytes.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

// Decode, re-serialise, hash: the definition the fast verification must match. A last piece
// without a feed that does not decode is a line still being written, and not read.
inline ChainStatus referenceVerify(std::string_view bytes) {
  std::string expected = "0";
  std::int64_t previous = 0;
  auto lines = splitAtFeeds(bytes);
  if (!bytes.empty() && bytes.back() != '\n' && !lines.empty() && !parseAuditEntry(lines.back())) {
    lines.pop_back();
  }
  for (const auto& line : lines) {
    auto entry = parseAuditEntry(line);
    if (!entry || entry->seq != previous + 1 || entry->prevHash != expected ||
        auditDigest(*entry) != entry->hash) {
      return ChainStatus::broken(previous);
    }
    expected = entry->hash;
    previous = entry->seq;
  }
  return ChainStatus::intact(previous);
}

}  // namespace zulmo::test
