/*
 * Reads the audit file from disk in three ways. scanAuditFile streams it forward in chunks and
 * hands each whole line, with its file offset and its check, to a visitor. lastAuditEntry reads
 * ever larger windows back from the end until a line decodes. readAuditEntries fetches given byte
 * spans directly. Each call opens its own descriptor with openRegularFile. The scan's buffer keeps
 * an unfinished line at its front from one chunk to the next.
 */
#include "mcpkit/activity/audit_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// 4 MiB per chunk; the buffer starts at this size and doubles only when one line fills it.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

// Reads up to `size` bytes at `offset`; fewer at the end of the file. Nothing on error.
std::optional<std::size_t> readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pread reads at an explicit offset and leaves the descriptor's position alone; a short count
    // is retried at offset + done.
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Zero means end of file, so the count returned can be below `size`.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

bool scanAuditFile(const std::filesystem::path& path, std::optional<std::uint64_t> byteLimit,
                   bool withDigests, const AuditLineVisitor& visit) {
  UniqueFd file = openRegularFile(path, O_RDONLY);
  if (file.get() < 0) return false;

  AuditBatchChecker checker;
  std::string buffer(kChunkBytes, '\0');
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
  std::vector<AuditLineCheck> checks;
  std::size_t carried = 0;         // bytes of an unfinished line at the front of the buffer
  std::uint64_t bufferOffset = 0;  // file offset of buffer[0]
  // With no limit this never reaches zero first, so reading runs to end of file.
  std::uint64_t remaining = byteLimit.value_or(UINT64_MAX);
  bool digests = withDigests;
  bool atEnd = false;

  while (!atEnd) {
    // The buffer holds only an unfinished line. For example, with a 5 MiB line the first 4 MiB
    // chunk has no LF, so complete is 0 and carried is 4 MiB; doubling to 8 MiB leaves room for
    // the rest.
    if (carried == buffer.size()) buffer.resize(buffer.size() * 2);  // one very long line
    std::size_t filled = carried;
    while (filled < buffer.size() && remaining > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - filled, remaining));
      const ssize_t n = ::read(file.get(), buffer.data() + filled, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        atEnd = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
      remaining -= static_cast<std::uint64_t>(n);
    }
    // Reaching the limit counts as the end, so a final piece without LF is passed on whole.
    if (remaining == 0) atEnd = true;

    const std::string_view data(buffer.data(), filled);
    std::size_t complete = filled;  // at the end, splitAuditLines judges a last piece without LF
    if (!atEnd) {
      const auto lastFeed = data.rfind('\n');
      complete = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
    }
    splitAuditLines(data.substr(0, complete), lines, starts);
    checker.run(lines, complete, checks, digests);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto next = visit(lines[i], bufferOffset + starts[i], checks[i]);
      if (next == AuditScanNext::stop) return true;
      // Only later chunks skip digests; the lines of this chunk were already checked with them.
      if (next == AuditScanNext::moreWithoutDigests) digests = false;
    }
    carried = filled - complete;
    // The tail after the last LF moves to the front, and bufferOffset advances so that
    // bufferOffset + starts[i] stays the line's file offset.
    std::memmove(buffer.data(), buffer.data() + complete, carried);
    bufferOffset += complete;
  }
  return true;
}

std::optional<AuditEntry> lastAuditEntry(const std::filesystem::path& path) {
  UniqueFd file = openRegularFile(path, O_RDONLY);
  if (file.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(status.st_size);

  AuditLineChecker checker;
  std::string window;
  // Windows of 64 KiB, 256 KiB, 1 MiB and so on, capped at the file size; each pass reads its
  // whole window again.
  for (std::uint64_t length = 64 << 10;; length *= 4) {
    length = std::min(length, size);
    const std::uint64_t start = size - length;
    window.resize(static_cast<std::size_t>(length));
    auto got = readAt(file.get(), window.data(), window.size(), start);
    if (!got) return std::nullopt;
    window.resize(*got);
    // Only lines that start inside the window are whole: skip the piece before the first LF
    // unless the window reaches the start of the file.
    std::string_view view(window);
    if (start > 0) {
      const auto feed = view.find('\n');
      view = feed == std::string_view::npos ? std::string_view{} : view.substr(feed + 1);
    }
    while (!view.empty()) {
      // An empty piece after a final LF is skipped; the search then moves to the line before it.
      const auto feed = view.rfind('\n', view.size() - 1);
      const std::string_view line = feed == std::string_view::npos ? view : view.substr(feed + 1);
      // Decodability alone decides here; digests are not checked.
      if (!line.empty() && checker.check(line, false).decodable) return parseAuditEntry(line);
      view = feed == std::string_view::npos ? std::string_view{} : view.substr(0, feed);
    }
    // The window already covered the whole file and no line decoded.
    if (start == 0) return std::nullopt;
  }
}

std::vector<AuditEntry> readAuditEntries(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::uint64_t, std::size_t>>& spans) {
  std::vector<AuditEntry> entries;
  if (spans.empty()) return entries;
  UniqueFd file = openRegularFile(path, O_RDONLY);
  if (file.get() < 0) return entries;
  entries.reserve(spans.size());
  std::string line;
  for (const auto& [offset, length] : spans) {
    line.resize(length);
    auto got = readAt(file.get(), line.data(), line.size(), offset);
    // A short read means the span now runs past the end of the file, for example after truncation.
    if (!got || *got != length) continue;
    if (auto entry = parseAuditEntry(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace zulmo
