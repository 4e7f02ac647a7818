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

// Whether the file is empty or its last byte is LF; a file that cannot be read counts as ending in
// one, so nothing is added to it.
bool endsWithLineFeed(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size == 0) return true;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, status.st_size - 1);
  } while (n < 0 && errno == EINTR);
  return n != 1 || last == '\n';
}

}  // namespace

AuditLog::AuditLog(std::filesystem::path url, NowFunction now)
    : url_(std::move(url)), now_(std::move(now)), sha_(std::make_unique<Sha256>()) {
  if (auto last = lastAuditEntry(url_)) {
    lastSeq_ = last->seq;
    lastHash_ = last->hash;
  }
}

std::filesystem::path AuditLog::defaultURL() { return appDataDirectory() / "audit.jsonl"; }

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
  entry.time = iso8601(now_());
  entry.prevHash = lastHash_;
  for (auto* text : {&entry.client, &entry.tool, &entry.args, &entry.outcome}) makeValidUTF8(*text);
  entry.hash = auditDigest(entry, *sha_);
  // Advanced before writing: a lost line shows up as a broken chain at the next entry.
  lastSeq_ = entry.seq;
  lastHash_ = entry.hash;
  std::string line = serializeAuditEntry(entry);
  line += '\n';
  writeLine(line);
  return entry;
}

void AuditLog::writeLine(const std::string& line) {
  // Opened for reading too, for the last byte; a file this process may only write to is
  // appended to as it is.
  const auto open = [this] {
    constexpr int kFlags = O_APPEND | O_CREAT;
    // Never through a symlink, never into a FIFO or device put in its place.
    int fd = openRegularFile(url_, O_RDWR | kFlags, 0644).release();
    if (fd < 0 && errno == EACCES) fd = openRegularFile(url_, O_WRONLY | kFlags, 0644).release();
    return fd;
  };
  int fd = open();
  if (fd < 0 && errno == ENOENT) {
    createDirectories(url_.parent_path());
    fd = open();
  }
  if (fd < 0) return;  // the entry is lost; the chain shows it
  // After a torn last line (a short write, a crash mid-append) the entry starts a line of its own
  // rather than finishing the fragment.
  std::string separated;
  const std::string* text = &line;
  if (!endsWithLineFeed(fd)) {
    separated = '\n' + line;
    text = &separated;
  }
  // One write() for the whole line: appends of a regular file do not interleave.
  const char* data = text->data();
  std::size_t left = text->size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::optional<std::uint64_t> AuditLog::readableLength() const {
  std::lock_guard lock(mutex_);
  struct stat status {};
  if (::stat(url_.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

ChainStatus AuditLog::verifyChain() const {
  ChainVerifier chain;
  scanAuditFile(url_, readableLength(), true,
                [&](std::string_view, std::uint64_t, AuditLineCheck& check) {
                  return chain.add(check) ? AuditScanNext::more : AuditScanNext::stop;
                });
  return chain.status();
}

AuditReport AuditLog::report(std::size_t limit) const {
  AuditReport report;
  ChainVerifier chain;
  ClientCounter clients;
  LineRing latest(limit);
  scanAuditFile(url_, readableLength(), true,
                [&](std::string_view line, std::uint64_t offset, AuditLineCheck& check) {
                  chain.add(check);
                  if (check.decodable) {
                    latest.add(offset, line.size());
                    if (check.undid) report.undone.insert(*check.undid);
                    if (check.client != selfClient) clients.add(check.client);
                  }
                  return chain.broken() ? AuditScanNext::moreWithoutDigests : AuditScanNext::more;
                });
  report.chain = chain.status();
  report.byClient = clients.sorted();
  report.entries = readAuditEntries(url_, latest.newestFirst());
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

  const auto length = readableLength();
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
