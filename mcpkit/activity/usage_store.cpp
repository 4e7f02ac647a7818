#include "mcpkit/activity/usage_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_file_reader.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/json_text.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/path_identity.h"
#include "mcpkit/platform/private_files.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

std::optional<std::int64_t> countOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Days that are not objects and counts that are not integers are skipped.
UsageDays daysOf(const nlohmann::json& document) {
  UsageDays days;
  for (const auto& [key, tools] : document.items()) {
    if (!tools.is_object()) continue;
    auto& counts = days[key];
    for (const auto& [tool, count] : tools.items()) {
      if (auto value = countOf(count)) counts[tool] = *value;
    }
  }
  return days;
}

struct LoadedCounts {
  bool present = false;           // a file is there, readable or not
  std::optional<UsageDays> days;  // when it reads as an object
};

LoadedCounts loadCounts(const std::filesystem::path& url) {
  LoadedCounts loaded;
  struct stat status {};
  loaded.present = ::lstat(url.c_str(), &status) == 0;
  auto bytes = readRegularFile(url, kMaxStoreFileBytes);
  if (!bytes) return loaded;
  auto document = parseJSON(*bytes);
  if (document && document->is_object()) loaded.days = daysOf(*document);
  return loaded;
}

void add(UsageDays& into, const UsageDays& more) {
  for (const auto& [day, tools] : more) {
    auto& counts = into[day];
    for (const auto& [tool, count] : tools) counts[tool] += count;
  }
}

void countUse(UsageDays& days, const AuditEntry& entry, const std::string& key) {
  if (!countsAsToolUse(entry)) return;
  auto& count = days[key][entry.tool];
  if (count < INT64_MAX) ++count;
}

void countUse(UsageDays& days, const AuditEntry& entry) {
  if (countsAsToolUse(entry)) countUse(days, entry, UsageStore::dayKey(entry.date()));
}

std::optional<std::string> readRange(int fd, std::uint64_t from, std::uint64_t to) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

struct UsageCheckpoint {
  std::int64_t seq = 0;
  std::string hash;
  std::uint64_t end = 0;
  UsageDays days;
};

std::optional<UsageCheckpoint> loadCheckpoint(const std::filesystem::path& url) {
  auto bytes = readRegularFile(url, kMaxStoreFileBytes);
  if (!bytes) return std::nullopt;
  auto document = parseJSON(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const auto seq = document->find("auditSeq");
  const auto hash = document->find("auditHash");
  const auto end = document->find("auditEnd");
  const auto days = document->find("days");
  if (seq == document->end() || hash == document->end() || end == document->end() ||
      days == document->end() || !hash->is_string() || !end->is_number_unsigned() ||
      !days->is_object()) {
    return std::nullopt;
  }
  const auto seqValue = countOf(*seq);
  if (!seqValue) return std::nullopt;
  return UsageCheckpoint{*seqValue, hash->get<std::string>(), end->get<std::uint64_t>(),
                         daysOf(*days)};
}

// The counts of the record's entries after the checkpoint, with the position they reach, or
// nothing when the record does not continue from it (replaced, cut short, edited there).
std::optional<UsageCheckpoint> countAfter(const std::filesystem::path& audit,
                                          const UsageCheckpoint& from) {
  UsageCheckpoint tail{from.seq, from.hash, from.end, {}};
  UniqueFd file = openRegularFile(audit, O_RDONLY);
  if (file.get() < 0) {
    if (errno == ENOENT && from.end == 0) return tail;
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < from.end) return std::nullopt;

  if (from.end > 0) {
    // The line that ends there must be the entry the checkpoint covers last.
    std::uint64_t start = from.end > 65536 ? from.end - 65536 : 0;
    auto window = readRange(file.get(), start, from.end);
    if (!window || window->back() != '\n') return std::nullopt;
    auto feed = window->rfind('\n', window->size() - 2);
    if (feed == std::string::npos && start > 0) {
      start = 0;  // a line longer than the window: read from the beginning
      window = readRange(file.get(), 0, from.end);
      if (!window) return std::nullopt;
      feed = window->rfind('\n', window->size() - 2);
    }
    const std::size_t lineStart = feed == std::string::npos ? 0 : feed + 1;
    const auto last = parseAuditEntry(
        std::string_view(*window).substr(lineStart, window->size() - 1 - lineStart));
    if (!last || last->seq != from.seq || last->hash != from.hash) return std::nullopt;
  }

  auto rest = readRange(file.get(), from.end, size);
  if (!rest) return std::nullopt;
  std::size_t begin = 0;
  for (;;) {
    const auto feed = rest->find('\n', begin);
    if (feed == std::string::npos) break;  // a line still being written counts later
    if (feed > begin) {
      if (auto entry = parseAuditEntry(std::string_view(*rest).substr(begin, feed - begin))) {
        countUse(tail.days, *entry);
        tail.seq = entry->seq;
        tail.hash = entry->hash;
        tail.end = from.end + feed + 1;
      }
    }
    begin = feed + 1;
  }
  return tail;
}

// Where the record ends now, for counts that are taken to cover all of it.
UsageCheckpoint endOfRecord(const std::filesystem::path& audit) {
  UsageCheckpoint end;
  end.hash = "0";
  if (auto last = lastAuditEntry(audit)) {
    end.seq = last->seq;
    end.hash = last->hash;
  }
  struct stat status {};
  if (::stat(audit.c_str(), &status) == 0) end.end = static_cast<std::uint64_t>(status.st_size);
  return end;
}

}  // namespace

UsageStore::UsageStore(std::filesystem::path url, std::optional<std::filesystem::path> audit,
                       std::chrono::milliseconds delay,
                       std::optional<boost::asio::any_io_executor> io)
    : url_(std::move(url)),
      audit_(audit ? std::move(*audit) : url_.parent_path() / "audit.jsonl"),
      checkpoint_(
          delay, [this] { saveCheckpoint(); }, std::move(io)) {
  const LoadedCounts counts = loadCounts(url_);
  std::optional<UsageCheckpoint> exact;
  // A removed counts file means the counts were cleared: the checkpoint does not bring them back.
  if (counts.present) {
    if (auto checkpoint = loadCheckpoint(checkpointURL(url_))) {
      if (auto tail = countAfter(audit_, *checkpoint)) {
        add(checkpoint->days, tail->days);
        exact = UsageCheckpoint{tail->seq, tail->hash, tail->end, std::move(checkpoint->days)};
      }
    }
  }
  if (exact) {
    days_ = std::move(exact->days);
    recorded_ = {exact->seq, exact->hash, exact->end};
  } else {
    // Counts of an earlier version (written before each call was recorded) or without a record
    // they follow: taken as covering the whole record.
    days_ = counts.days.value_or(UsageDays{});
    auto end = endOfRecord(audit_);
    recorded_ = {end.seq, end.hash, end.end};
  }
  recordedDays_ = days_;
  for (const auto& [key, tools] : days_) renderDay(key);
  checkpointed_ = exact.has_value();
}

void UsageStore::followRecord() {
  {
    std::lock_guard lock(mutex_);
    if (checkpointed_) return;
    checkpointed_ = true;
  }
  // Without a checkpoint to rebuild from, a kill before the first one would leave the counts
  // ahead of the record by the calls then running: this state is the first one.
  saveCheckpoint();
}

std::filesystem::path UsageStore::defaultURL() { return AppPaths::fromEnvironment().usage(); }

std::filesystem::path UsageStore::checkpointURL(const std::filesystem::path& url) {
  return url.parent_path() / "usage-checkpoint.json";
}

void UsageStore::record(const std::string& tool, TimePoint on) {
  std::lock_guard lock(mutex_);
  const std::string& key = dayKeyOf(on);
  auto& count = days_[key][tool];
  if (count < INT64_MAX) ++count;
  renderDay(key);
  // Calls count on the last day of the file nearly always: only that day's text is written again,
  // in place, however long the history before it.
  if (lastDayStart_ && key == lastDayKey_) {
    std::string tail = dayText_.at(key);
    tail += '}';
    if (writeCounts(tail, *lastDayStart_)) return;
  }
  writeCounts(encoded(), 0);
}

const std::string& UsageStore::dayKeyOf(TimePoint time) {
  // Days begin on a whole minute in every zone: the key is looked up once a minute.
  const auto minute = std::chrono::floor<std::chrono::minutes>(time);
  if (dayKeyText_.empty() || minute != dayKeyMinute_) {
    dayKeyText_ = dayKey(time);
    dayKeyMinute_ = minute;
  }
  return dayKeyText_;
}

void UsageStore::flush() {
  {
    std::lock_guard lock(mutex_);
    writeCounts(encoded(), 0);
  }
  checkpoint_.flush();
}

void UsageStore::auditAppended(const AuditEntry& entry, std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    checkpointed_ = true;
    if (countsAsToolUse(entry)) countUse(recordedDays_, entry, dayKeyOf(entry.date()));
    recorded_ = {entry.seq, entry.hash, end};
  }
  checkpoint_.schedule();
}

bool UsageStore::writeCounts(const std::string& bytes, std::uint64_t at) {
  const auto fail = [this] {
    file_.reset();
    lastDayStart_.reset();
    return false;
  };
  // The descriptor stays open between records; a file replaced or removed meanwhile is opened
  // anew, so the counts never go to a file nobody reads.
  // The identity alone (pathIdentity): reading the times would make every write update the inode.
  if (file_.get() >= 0) {
    const auto identity = pathIdentity(url_);
    if (!identity || identity->inode != fileInode_ || identity->device != fileDevice_) {
      fail();
    } else if (static_cast<std::uint64_t>(identity->size) != fileSize_) {
      // Written by someone else: the whole text goes again, and what is beyond it is cut off.
      fileSize_ = static_cast<std::uint64_t>(identity->size);
      lastDayStart_.reset();
    }
  }
  // A write from the middle continues the text this store wrote last, as it is in the file.
  if (at > 0 && !lastDayStart_) return false;
  if (file_.get() < 0) {
    if (at > 0) return false;
    (void)createDirectories(url_.parent_path());
    file_ = openRegularFile(url_, O_RDWR | O_CREAT, 0600);
    struct stat status {};
    if (file_.get() < 0 || ::fstat(file_.get(), &status) != 0) {
      return fail();  // a failure leaves the counts in memory
    }
    fileInode_ = status.st_ino;
    fileDevice_ = status.st_dev;
    fileSize_ = static_cast<std::uint64_t>(status.st_size);
  }
  // In place: counts only grow, so the text only grows and one write replaces it whole.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    done += static_cast<std::size_t>(n);
  }
  const std::uint64_t size = at + bytes.size();
  if (size < fileSize_ && ::ftruncate(file_.get(), static_cast<off_t>(size)) != 0) return fail();
  fileSize_ = size;
  if (at == 0) {
    // Where the last day's member begins, for the next record of that day.
    if (dayText_.empty()) {
      lastDayStart_.reset();
    } else {
      lastDayKey_ = dayText_.rbegin()->first;
      lastDayStart_ = size - 1 - dayText_.rbegin()->second.size();
    }
  }
  return true;
}

void UsageStore::saveCheckpoint() {
  std::lock_guard writing(checkpointMutex_);
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    bytes = R"({"auditEnd":)";
    appendJSONInteger(bytes, static_cast<std::int64_t>(recorded_.end));
    bytes += R"(,"auditHash":)";
    appendJSONString(bytes, recorded_.hash);
    bytes += R"(,"auditSeq":)";
    appendJSONInteger(bytes, recorded_.seq);
    bytes += R"(,"days":)";
    bytes += dumpJSON(nlohmann::json(recordedDays_));
    bytes += '}';
  }
  (void)createDirectories(url_.parent_path());
  (void)writeFileAtomically(checkpointURL(url_), bytes, kPrivateFileMode);
}

UsageDays UsageStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return days_;
}

void UsageStore::renderDay(const std::string& key) {
  std::string text;
  appendJSONString(text, key);
  text += ":{";
  bool first = true;
  for (const auto& [tool, count] : days_[key]) {
    if (!first) text += ',';
    first = false;
    appendJSONString(text, tool);
    text += ':';
    appendJSONInteger(text, count);
  }
  text += '}';
  dayText_[key] = std::move(text);
}

std::string UsageStore::encoded() const {
  std::size_t size = 2;
  for (const auto& [key, text] : dayText_) size += text.size() + 1;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, text] : dayText_) {
    if (!first) out += ',';
    first = false;
    out += text;
  }
  out += '}';
  return out;
}

std::string UsageStore::dayKey(TimePoint time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

std::optional<TimePoint> UsageStore::day(std::string_view key) { return startOfLocalDay(key); }

}  // namespace zulmo
