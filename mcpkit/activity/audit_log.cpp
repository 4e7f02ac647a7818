#include "mcpkit/activity/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/path_identity.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Text that reaches a line is valid UTF-8, so the entry returned is the entry the file holds.
void makeValidUTF8(std::string& text) {
  if (!isValidUTF8(text)) text = repairUTF8(text);
}

// Counts entries per client name, remembering the last name: entries come in runs.
class ClientCounter {
 public:
  void add(std::string_view name) {
    if (last_ == nullptr || last_->first != name) {
      auto found = counts_.find(name);
      if (found == counts_.end()) found = counts_.emplace(std::string(name), 0).first;
      last_ = &*found;
    }
    ++last_->second;
  }
  std::vector<ClientCount> sorted() const {
    std::vector<ClientCount> result;
    result.reserve(counts_.size());
    for (const auto& [name, count] : counts_) result.push_back({name, count});
    std::sort(result.begin(), result.end(), [](const ClientCount& a, const ClientCount& b) {
      return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    return result;
  }

 private:
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> counts_;
  std::pair<const std::string, std::int64_t>* last_ = nullptr;
};

// Where the last `capacity` decodable lines are, oldest first once full.
class LineRing {
 public:
  // Grows with the lines seen: the capacity may be far more than the file holds.
  explicit LineRing(std::size_t capacity) : capacity_(capacity) {}
  void add(std::uint64_t offset, std::size_t length) {
    if (capacity_ == 0) return;
    if (spans_.size() < capacity_) {
      spans_.push_back({offset, length});
    } else {
      spans_[next_] = {offset, length};
      next_ = (next_ + 1) % capacity_;
    }
  }
  // Newest first.
  std::vector<std::pair<std::uint64_t, std::size_t>> newestFirst() const {
    std::vector<std::pair<std::uint64_t, std::size_t>> result;
    result.reserve(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      result.push_back(spans_[(next_ + spans_.size() - 1 - i) % spans_.size()]);
    }
    return result;
  }

 private:
  std::size_t capacity_;
  std::size_t next_ = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> spans_;
};

// What identifies the file's state: the same file (device and inode), not written to since
// (size, modification and change time). The change time cannot be set from user space: an edit
// that puts back size and modification time still moves it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& status) {
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return {status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

std::optional<FileStamp> stampOfPath(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return stampOf(status);
}

// The file at the path without its times (pathIdentity), as a stamp to compare.
std::optional<FileStamp> identityOfPath(const std::filesystem::path& path) {
  const auto identity = pathIdentity(path);
  if (!identity) return std::nullopt;
  FileStamp stamp;
  stamp.device = identity->device;
  stamp.inode = identity->inode;
  stamp.size = identity->size;
  return stamp;
}

bool lastByteIsLineFeed(int fd, off_t size) {
  if (size == 0) return true;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  // A file that cannot be read counts as ending in one, so nothing is added to it.
  return n != 1 || last == '\n';
}

}  // namespace

// One own append, as a summary needs it.
struct AuditLog::AppendNote {
  std::optional<FileStamp> before;  // the file just before the write; nothing when unknown
  std::optional<FileStamp> after;   // and just after; nothing when the line was not written whole
  std::int64_t seq = 0;
  std::optional<std::int64_t> undid;
  std::string client;
  std::string prevHash;
  std::string hash;
  std::uint64_t offset = 0;
  std::size_t length = 0;  // without the line feed
  std::uint64_t end = 0;   // where the line ends
};

struct AuditLog::Summary {
  explicit Summary(std::size_t capacity) : latest(capacity), kept(capacity) {}
  FileStamp stamp;
  ChainVerifier chain;
  ClientCounter clients;
  std::set<std::int64_t> undone;
  LineRing latest;
  std::size_t kept;
  bool endsWithOwnLine = false;  // the file's last bytes are a line this log appended

  // False when the note does not continue this state: the file changed in between, or the line
  // is not in it.
  bool fold(const AppendNote& note) {
    if (!note.before || !note.after || *note.before != stamp) return false;
    AuditLineCheck check;
    check.decodable = true;
    check.digestChecked = true;
    check.digestMatches = true;
    check.seq = note.seq;
    check.prevHash = note.prevHash;
    check.hash = note.hash;
    chain.add(check);
    if (note.undid) undone.insert(*note.undid);
    if (note.client != AuditLog::selfClient) clients.add(note.client);
    latest.add(note.offset, note.length);
    stamp = *note.after;
    endsWithOwnLine = true;
    return true;
  }
};

AuditLog::AuditLog(std::filesystem::path url, NowFunction now)
    : url_(std::move(url)), now_(std::move(now)), sha_(std::make_unique<Sha256>()) {
  if (auto last = lastAuditEntry(url_)) {
    lastSeq_ = last->seq;
    lastHash_ = last->hash;
  }
}

AuditLog::~AuditLog() {
  if (file_ >= 0) ::close(file_);
}

std::filesystem::path AuditLog::defaultURL() { return AppPaths::fromEnvironment().audit(); }

void AuditLog::setAppendObserver(AppendObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::int64_t AuditLog::lastSeq() const {
  std::lock_guard lock(mutex_);
  return lastSeq_;
}

std::string AuditLog::lastHash() const {
  std::lock_guard lock(mutex_);
  return lastHash_;
}

AuditEntry AuditLog::record(const std::string& client, const std::string& tool,
                            const JSONObject& arguments, const ToolResult& result,
                            const std::optional<std::string>& snapshot) {
  AuditEntry entry;
  entry.client = client;
  entry.tool = tool;
  entry.args = auditArgumentSummary(arguments);
  entry.outcome = auditOutcome(result);
  if (snapshot) entry.snapshot = repairUTF8(*snapshot);
  std::lock_guard lock(mutex_);
  return append(std::move(entry));
}

void AuditLog::note(const std::string& action) {
  AuditEntry entry;
  entry.client = selfClient;
  entry.tool = action;
  entry.outcome = okOutcome;
  std::lock_guard lock(mutex_);
  append(std::move(entry));
}

AuditEntry AuditLog::append(AuditEntry entry) {
  // Wrapping instead of overflowing on a hand-made seq at the end of the int64 range.
  entry.seq = static_cast<std::int64_t>(static_cast<std::uint64_t>(lastSeq_) + 1);
  // The text changes once a second: written again only then.
  const auto second = std::chrono::floor<std::chrono::seconds>(now_());
  if (timeText_.empty() || second != timeSecond_) {
    timeText_ = iso8601(second);
    timeSecond_ = second;
  }
  entry.time = timeText_;
  entry.prevHash = lastHash_;
  for (auto* text : {&entry.client, &entry.tool, &entry.args, &entry.outcome}) makeValidUTF8(*text);
  std::string line = sealAuditEntry(entry, *sha_);
  line += '\n';
  // Advanced before writing: a lost line shows up as a broken chain at the next entry.
  lastSeq_ = entry.seq;
  lastHash_ = entry.hash;
  AppendNote note;
  const bool written = writeLine(line, note);
  const std::uint64_t end = note.end;
  if (summary_ || scans_ > 0) {
    note.seq = entry.seq;
    note.undid = entry.undid;
    note.client = entry.client;
    note.prevHash = entry.prevHash;
    note.hash = entry.hash;
    if (summary_ && !summary_->fold(note)) summary_.reset();
    if (scans_ > 0) {
      // Bounded: a check that takes this long starts over at the next report.
      if (notes_.size() < 1000000) {
        notes_.push_back(std::move(note));
      } else {
        notesOverflowed_ = true;
      }
    }
  }
  if (written && observer_) observer_(entry, end);
  return entry;
}

bool AuditLog::writeLine(const std::string& line, AppendNote& note) {
  // Only a summary kept current, or a full check under way, needs the file's times around the
  // write; otherwise they are left unread (identityOfPath).
  const bool stamped = summary_ || scans_ > 0;
  // The descriptor stays open; a file moved away or removed meanwhile is opened anew at the path,
  // so entries never go to a file nobody reads.
  auto current = stamped ? stampOfPath(url_) : identityOfPath(url_);
  if (file_ >= 0 && (!current || current->inode != fileInode_ || current->device != fileDevice_)) {
    ::close(file_);
    file_ = -1;
  }
  if (file_ < 0) {
    // Opened for reading too, for the last byte; a file this process may only write to is
    // appended to as it is.
    const auto open = [this] {
      constexpr int kFlags = O_APPEND | O_CREAT;
      // Never through a symlink, never into a FIFO or device put in its place.
      int fd = openRegularFile(url_, O_RDWR | kFlags, 0600).release();
      if (fd < 0 && errno == EACCES) fd = openRegularFile(url_, O_WRONLY | kFlags, 0600).release();
      return fd;
    };
    file_ = open();
    if (file_ < 0 && errno == ENOENT) {
      createDirectories(url_.parent_path());
      file_ = open();
    }
    ownEnd_.reset();
    if (file_ < 0) return false;  // the entry is lost; the chain shows it
    struct stat status {};
    if (::fstat(file_, &status) != 0) return false;
    current = stampOf(status);
    fileInode_ = current->inode;
    fileDevice_ = current->device;
  }
  note.before = current;
  // After a torn last line (a short write, a crash mid-append) the entry starts a line of its own
  // rather than finishing the fragment. A file just as this log left it ends with its own line:
  // the summary's stamp says so, or else the size is where this log's last line ended.
  std::string separated;
  const std::string* text = &line;
  const bool ownEnd = stamped ? summary_ && summary_->endsWithOwnLine && summary_->stamp == *current
                              : ownEnd_ && *ownEnd_ == static_cast<std::uint64_t>(current->size);
  if (!ownEnd && !lastByteIsLineFeed(file_, current->size)) {
    separated = '\n' + line;
    text = &separated;
    // The fragment becomes a line of its own: what was known of the file no longer holds.
    note.before.reset();
  }
  // One write() for the whole line: appends of a regular file do not interleave.
  const char* data = text->data();
  std::size_t left = text->size();
  while (left > 0) {
    const ssize_t n = ::write(file_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  note.length = line.size() - 1;
  if (!stamped) {
    // An append leaves the file position where its line ends, also when another writer added to
    // the file just before.
    const off_t end = ::lseek(file_, 0, SEEK_CUR);
    if (end >= 0) {
      note.end = static_cast<std::uint64_t>(end);
      note.offset = note.end - line.size();
      ownEnd_ = note.end;
      return true;
    }
  }
  struct stat status {};
  if (::fstat(file_, &status) != 0) return false;
  note.after = stampOf(status);
  note.end = static_cast<std::uint64_t>(status.st_size);
  note.offset = note.end - line.size();
  ownEnd_ = note.end;
  // Anything but this line since `before` (another writer at the same moment) is no own append.
  if (note.after->size != current->size + static_cast<off_t>(text->size())) note.before.reset();
  return true;
}

ChainStatus AuditLog::verifyChain() const {
  if (auto fast = reportFromSummary(0)) return fast->chain;
  return fullReport(0).chain;
}

AuditReport AuditLog::report(std::size_t limit) const {
  if (auto fast = reportFromSummary(limit)) return *std::move(fast);
  return fullReport(limit);
}

std::optional<AuditReport> AuditLog::reportFromSummary(std::size_t limit) const {
  AuditReport report;
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  {
    std::lock_guard lock(mutex_);
    if (!summary_ || limit > summary_->kept) return std::nullopt;
    const auto now = stampOfPath(url_);
    if (!now || *now != summary_->stamp) {
      summary_.reset();
      return std::nullopt;
    }
    report.chain = summary_->chain.status();
    report.byClient = summary_->clients.sorted();
    report.undone = summary_->undone;
    spans = summary_->latest.newestFirst();
    if (spans.size() > limit) spans.resize(limit);
  }
  // Lines are only ever added after these: appends made meanwhile leave them where they are.
  report.entries = readAuditEntries(url_, spans);
  return report;
}

AuditReport AuditLog::fullReport(std::size_t limit) const {
  std::optional<FileStamp> start;
  std::size_t firstNote = 0;
  {
    std::lock_guard lock(mutex_);
    start = stampOfPath(url_);
    if (scans_++ == 0) {
      notes_.clear();
      notesOverflowed_ = false;
    }
    firstNote = notes_.size();
  }
  const std::size_t kept = std::max(limit, kKeptLines);
  auto summary = std::make_unique<Summary>(kept);
  // Every line this log wrote before `start` is complete within its size.
  const std::optional<std::uint64_t> length =
      start ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(start->size)) : std::nullopt;
  const bool read = scanAuditFile(
      url_, length, true, [&](std::string_view line, std::uint64_t offset, AuditLineCheck& check) {
        summary->chain.add(check);
        if (check.decodable) {
          summary->latest.add(offset, line.size());
          if (check.undid) summary->undone.insert(*check.undid);
          if (check.client != selfClient) summary->clients.add(check.client);
        }
        return summary->chain.broken() ? AuditScanNext::moreWithoutDigests : AuditScanNext::more;
      });
  AuditReport report;
  report.chain = summary->chain.status();
  report.byClient = summary->clients.sorted();
  report.undone = summary->undone;
  auto spans = summary->latest.newestFirst();
  if (spans.size() > limit) spans.resize(limit);
  {
    std::lock_guard lock(mutex_);
    // Kept when the file is the one that was read, changed since only by this log's appends.
    bool usable = read && start && !notesOverflowed_;
    if (usable) {
      summary->stamp = *start;
      for (std::size_t i = firstNote; i < notes_.size() && usable; ++i) {
        usable = summary->fold(notes_[i]);
      }
      const auto now = stampOfPath(url_);
      usable = usable && now && *now == summary->stamp;
    }
    if (usable) summary_ = std::move(summary);
    if (--scans_ == 0) {
      notes_.clear();
      notes_.shrink_to_fit();
    }
  }
  report.entries = readAuditEntries(url_, spans);
  return report;
}

Task<std::string> AuditLog::undo(std::int64_t seq, std::shared_ptr<const ToolRegistry> registry) {
  // Registered before the file is read, so two undos of one entry cannot both pass the check: the
  // second sees the first either running here or finished in the file.
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = !undoing_.insert(seq).second;
  }
  struct Release {
    AuditLog* log;
    std::int64_t seq;
    bool owned;
    ~Release() {
      if (!owned) return;
      std::lock_guard lock(log->mutex_);
      log->undoing_.erase(seq);
    }
  } release{this, seq, !running};

  std::optional<std::uint64_t> length;
  {
    std::lock_guard lock(mutex_);
    if (auto stamp = stampOfPath(url_)) length = static_cast<std::uint64_t>(stamp->size);
  }
  auto [target, undone] = co_await runBlocking([this, seq, length] {
    std::optional<AuditEntry> found;
    bool alreadyUndone = false;
    scanAuditFile(url_, length, false,
                  [&](std::string_view line, std::uint64_t, AuditLineCheck& check) {
                    if (!check.decodable) return AuditScanNext::more;
                    if (!found && check.seq == seq) {
                      found = check.decoded ? std::move(*check.decoded) : parseAuditEntry(line);
                    }
                    if (check.undid == seq) alreadyUndone = true;
                    return AuditScanNext::more;
                  });
    return std::make_pair(std::move(found), alreadyUndone);
  });
  if (!target) throw AuditError::noEntry(seq);
  if (!target->snapshot) throw AuditError::nothingToUndo();
  if (undone || running) throw AuditError::alreadyUndone();

  ToolProvider* owner = registry->firstOwner(target->tool);
  if (owner == nullptr) throw AuditError::cannotUndo(target->tool);

  std::string message = co_await owner->undo(target->tool, *target->snapshot);

  AuditEntry entry;
  entry.client = selfClient;
  entry.tool = "undo";
  entry.args = "entry=" + std::to_string(seq);
  entry.outcome = okOutcome;
  entry.undid = seq;
  {
    std::lock_guard lock(mutex_);
    append(std::move(entry));
  }
  co_return message;
}

}  // namespace zulmo
