#include "mcpkit/integrations/notes/title_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "mcpkit/platform/atomic_file.h"

namespace zulmo::notes {

// "zntitle2", the entry count (u64), then per entry: device, inode, size, mtime and ctime (5 x 64
// bits), the lengths of the title, id and creation time (3 x u32, kAbsent for none) and their
// bytes; all in the machine's byte order, entries sorted by device and inode. A file that does not
// read as a whole is ignored.

namespace {

constexpr std::string_view kCacheMagic = "zntitle2";
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
constexpr std::size_t kEntryHead = 5 * 8 + 3 * 4;

template <class T>
T readRaw(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void appendRaw(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool placedBefore(const FileIdentity& a, const FileIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

std::int64_t nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

void TitleCache::load() {
  now_ = nowNanoseconds();
  if (!file_) return;
  auto bytes = readRegularFile(*file_, 256u << 20);
  if (!bytes || !bytes->starts_with(kCacheMagic) || bytes->size() < kCacheMagic.size() + 8) return;
  bytes_ = std::move(*bytes);
  const char* at = bytes_.data() + kCacheMagic.size();
  const char* const end = bytes_.data() + bytes_.size();
  const auto count = readRaw<std::uint64_t>(at);
  at += 8;
  if (count > static_cast<std::uint64_t>(end - at) / kEntryHead) return;
  std::vector<Loaded> entries(static_cast<std::size_t>(count));
  for (auto& entry : entries) {
    if (static_cast<std::size_t>(end - at) < kEntryHead) return;
    entry.identity = {static_cast<dev_t>(readRaw<std::uint64_t>(at)),
                      static_cast<ino_t>(readRaw<std::uint64_t>(at + 8)),
                      static_cast<off_t>(readRaw<std::int64_t>(at + 16)),
                      readRaw<std::int64_t>(at + 24), readRaw<std::int64_t>(at + 32)};
    std::array<std::uint32_t, 3> lengths{readRaw<std::uint32_t>(at + 40),
                                         readRaw<std::uint32_t>(at + 44),
                                         readRaw<std::uint32_t>(at + 48)};
    at += kEntryHead;
    std::array<std::optional<std::string_view>, 3> texts;
    for (std::size_t i = 0; i < 3; ++i) {
      if (lengths[i] == kAbsent) continue;
      if (lengths[i] > static_cast<std::size_t>(end - at)) return;
      texts[i] = std::string_view(at, lengths[i]);
      at += lengths[i];
    }
    entry.title = texts[0].value_or(std::string_view());
    entry.htmlId = texts[1];
    entry.htmlCreated = texts[2];
  }
  if (at != end) return;
  if (!std::is_sorted(entries.begin(), entries.end(), [](const Loaded& a, const Loaded& b) {
        return placedBefore(a.identity, b.identity);
      })) {
    std::stable_sort(entries.begin(), entries.end(), [](const Loaded& a, const Loaded& b) {
      return placedBefore(a.identity, b.identity);
    });
  }
  loaded_ = std::move(entries);
}

std::optional<NoteFacts> TitleCache::take(const FileIdentity& identity) {
  auto it = std::lower_bound(loaded_.begin(), loaded_.end(), identity,
                             [](const Loaded& entry, const FileIdentity& key) {
                               return placedBefore(entry.identity, key);
                             });
  for (; it != loaded_.end() && !placedBefore(identity, it->identity); ++it) {
    if (!(it->identity == identity)) continue;
    if (!it->taken) {
      it->taken = true;
      ++taken_;
    }
    NoteFacts facts;
    facts.title = it->title;
    if (it->htmlId) facts.htmlId = std::string(*it->htmlId);
    if (it->htmlCreated) facts.htmlCreated = std::string(*it->htmlCreated);
    return facts;
  }
  return std::nullopt;
}

void TitleCache::keep(const FileIdentity& identity, NoteFacts facts) {
  // A file changed within the last second may change again within the same clock tick, keeping
  // its size and times: it is read again next time rather than trusted.
  if (now_ - identity.changedNanoseconds < 1'000'000'000) return;
  kept_.push_back({identity, std::move(facts)});
}

void TitleCache::save() {
  if (!file_ || (kept_.empty() && taken_ == loaded_.size())) return;
  struct Row {
    const FileIdentity* identity;
    std::string_view title;
    std::optional<std::string_view> htmlId;
    std::optional<std::string_view> htmlCreated;
  };
  std::vector<Row> rows;
  rows.reserve(taken_ + kept_.size());
  for (const auto& entry : loaded_) {
    if (entry.taken)
      rows.push_back({&entry.identity, entry.title, entry.htmlId, entry.htmlCreated});
  }
  for (const auto& entry : kept_) {
    rows.push_back(
        {&entry.identity, entry.facts.title, entry.facts.htmlId, entry.facts.htmlCreated});
  }
  auto before = [](const Row& a, const Row& b) { return placedBefore(*a.identity, *b.identity); };
  std::stable_sort(rows.begin(), rows.end(), before);
  // One entry per file (hard links are listed once per name).
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return *a.identity == *b.identity; }),
             rows.end());
  std::string out(kCacheMagic);
  out.reserve(rows.size() * 96);
  appendRaw<std::uint64_t>(out, rows.size());
  for (const auto& row : rows) {
    const auto& id = *row.identity;
    appendRaw<std::uint64_t>(out, id.device);
    appendRaw<std::uint64_t>(out, id.inode);
    appendRaw<std::int64_t>(out, id.size);
    appendRaw<std::int64_t>(out, id.modifiedNanoseconds);
    appendRaw<std::int64_t>(out, id.changedNanoseconds);
    const std::array<std::optional<std::string_view>, 3> texts{row.title, row.htmlId,
                                                               row.htmlCreated};
    for (const auto& text : texts) {
      appendRaw<std::uint32_t>(out, text ? static_cast<std::uint32_t>(text->size()) : kAbsent);
    }
    for (const auto& text : texts) {
      if (text) out += *text;
    }
  }
  // The cache only saves work: a folder it cannot be written to costs speed, nothing else.
  // Only its own folder is made: a data folder that does not exist means no cache.
  if (::mkdir(file_->parent_path().c_str(), 0700) == 0 || errno == EEXIST) {
    (void)writeFileAtomically(*file_, out, kNoteMode, WriteDurability::unsynced);
  }
}

}  // namespace zulmo::notes
