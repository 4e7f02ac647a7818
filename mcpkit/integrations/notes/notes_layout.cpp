#include "mcpkit/integrations/notes/notes_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "mcpkit/core/byte_count_format.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"

namespace zulmo::notes {

namespace {

// Enough for the title of nearly every note: Zulmo's head, a front matter block, a first line.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kMaxIndexBytes = 16u << 20;
constexpr std::size_t kMaxAccountFileBytes = 4096;

bool isHidden(std::string_view name) { return name.empty() || name.front() == '.'; }

std::int64_t nanoseconds(const struct statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

// Reads up to `limit` bytes from the descriptor's start.
bool readUpTo(int fd, std::size_t limit, std::string& into) {
  into.clear();
  char buffer[65536];
  while (into.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - into.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

UniqueFd openNote(int directory, const char* name) {
  return UniqueFd(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  const auto it = std::search(
      text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; });
  return it != text.end();
}

// The facts from the first block of a longer file, when that block settles them.
std::optional<NoteFacts> factsFromHead(NoteFormat format, std::string_view head) {
  switch (format) {
    case NoteFormat::html: {
      // The head must be closed and hold the title, else the title may be further on.
      if (!containsNoCase(head, "</head") || !containsNoCase(head, "<title")) return std::nullopt;
      NoteFacts facts = factsOf(format, head);
      if (facts.title.empty()) return std::nullopt;
      return facts;
    }
    case NoteFormat::markdown:
    case NoteFormat::text: {
      const std::size_t lineEnd = head.rfind('\n');
      if (lineEnd == std::string_view::npos) return std::nullopt;
      const std::string_view lines = head.substr(0, lineEnd + 1);
      const bool fenced = lines.starts_with("---\n") || lines.starts_with("---\r\n") ||
                          lines.starts_with("+++\n") || lines.starts_with("+++\r\n");
      // A front matter block that goes on past the head hides where the title is.
      if (format == NoteFormat::markdown && fenced && frontMatterLength(lines) == 0) {
        return std::nullopt;
      }
      NoteFacts facts = factsOf(format, lines);
      if (facts.title.empty()) return std::nullopt;
      return facts;
    }
    case NoteFormat::locked:
      break;
  }
  return NoteFacts{};
}

std::map<std::string, std::string> readNameMap(const nlohmann::json& object) {
  std::map<std::string, std::string> map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) {
    auto name = fileNameOfKey(key);
    if (name && value.is_string() && !value.get_ref<const std::string&>().empty()) {
      map[*name] = value.get<std::string>();
    }
  }
  return map;
}

nlohmann::json nameMapJSON(const std::map<std::string, std::string>& map) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, value] : map) json[indexKey(name)] = value;
  return json;
}

std::map<std::string, std::string> readDeletedIndex(const fs::path& bin) {
  auto bytes = readRegularFile(bin / kDeletedIndex, kMaxIndexBytes);
  if (!bytes) return {};
  auto json = parseJSON(*bytes);
  return json ? readNameMap(*json) : std::map<std::string, std::string>{};
}

void writeDeletedIndex(const fs::path& bin, const std::map<std::string, std::string>& index) {
  if (index.empty()) {
    ::unlink((bin / kDeletedIndex).c_str());
    return;
  }
  check(writeFileAtomically(bin / kDeletedIndex, dumpJSON(nameMapJSON(index)) + "\n", kNoteMode,
                            WriteDurability::unsynced),
        "save the notes folder's index");
}

// The account's Recently Deleted, made when missing; a link in its place is refused.
fs::path binOf(const fs::path& root) {
  fs::path bin = root / kRecentlyDeleted;
  struct stat info {};
  if (::lstat(bin.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    fail("Zulmo cannot delete notes: \"" + bin.string() +
         "\" is not a folder (a link, or a file). Make it a folder and try again.");
  }
  check(createDirectories(bin), "make Recently Deleted");
  return bin;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace

void fail(const std::string& message) { throw NotesStoreError(message); }

void check(std::error_code ec, const std::string& doing) {
  if (ec) fail("Zulmo could not " + doing + ": " + ec.message() + ".");
}

// ---- text ---------------------------------------------------------------------------------

std::string lowerText(std::string_view text) {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (!isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // the common case, without the facet
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : static_cast<char>(byte);
      ++i;
      continue;
    }
    const int length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
    for (int k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (facet != nullptr) c = static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += encodeUTF8(c);
    }
  }
  return out;
}

std::string fileNameStem(const std::string& title) {
  std::string clean;
  for (char c : repairUTF8(title)) {
    const auto byte = static_cast<unsigned char>(c);
    clean += (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') ? ' ' : c;
  }
  std::string_view stem = trim(clean, " .\t");
  if (stem.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  stem = trim(stem, " .\t");
  return stem.empty() ? "New Note" : std::string(stem);
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string indexKey(std::string_view fileName) {
  if (isValidUTF8(fileName)) return std::string(fileName);
  return "/" + hexOf(fileName);
}

std::optional<std::string> fileNameOfKey(std::string_view key) {
  if (!key.starts_with('/')) return std::string(key);
  key.remove_prefix(1);
  if (key.size() % 2 != 0) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < key.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = key[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    name += static_cast<char>(value);
  }
  return name;
}

std::string sizeText(std::uint64_t bytes) { return formatByteCount(bytes, ByteCountStyle::file); }

NoteFacts factsOf(NoteFormat format, std::string_view bytes) {
  NoteFacts facts;
  switch (format) {
    case NoteFormat::html: {
      HTMLNote html = parseHTMLNote(bytes);
      facts.title = std::move(html.title);
      facts.htmlId = std::move(html.id);
      facts.htmlCreated = std::move(html.created);
      break;
    }
    case NoteFormat::markdown:
      facts.title = markdownTitle(bytes);
      break;
    case NoteFormat::text:
      facts.title = textTitle(bytes);
      break;
    case NoteFormat::locked:
      break;
  }
  return facts;
}

std::string bodyOf(NoteFormat format, std::string_view bytes) {
  switch (format) {
    case NoteFormat::html:
      return parseHTMLNote(bytes).body;
    case NoteFormat::markdown:
      return markdownToHTML(bytes);
    case NoteFormat::text:
      return textToHTML(bytes);
    case NoteFormat::locked:
      break;
  }
  return "";
}

// ---- the title cache ----------------------------------------------------------------------
//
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

// ---- indexes ------------------------------------------------------------------------------

FolderIndex FolderIndex::read(const fs::path& folder) {
  FolderIndex index;
  auto bytes = readRegularFile(folder / kIdIndex, kMaxIndexBytes);
  if (!bytes) return index;
  auto json = parseJSON(*bytes);
  if (!json || !json->is_object()) return index;
  if (auto it = json->find("ids"); it != json->end()) index.ids = readNameMap(*it);
  if (auto it = json->find("created"); it != json->end()) index.created = readNameMap(*it);
  return index;
}

void FolderIndex::write(const fs::path& folder) const {
  if (ids.empty() && created.empty()) {
    ::unlink((folder / kIdIndex).c_str());
    return;
  }
  const nlohmann::json json = {{"ids", nameMapJSON(ids)}, {"created", nameMapJSON(created)}};
  check(writeFileAtomically(folder / kIdIndex, json.dump(2) + "\n", kNoteMode,
                            WriteDurability::unsynced),
        "save the notes folder's index");
}

void FolderIndex::forget(const std::string& fileName) {
  ids.erase(fileName);
  created.erase(fileName);
}

// ---- the scan -----------------------------------------------------------------------------

Layout Layout::scan(const std::vector<fs::path>& roots, TitleCache* cache) {
  Layout layout;
  for (const auto& root : roots) {
    std::string name(kDefaultAccountName);
    if (auto text = readRegularFile(root / kAccountFile, kMaxAccountFileBytes, Symlinks::follow)) {
      const std::string line(trim(text->substr(0, text->find('\n')), kWhitespaceAndNewlines));
      if (!line.empty()) name = line;
    }
    layout.accounts.push_back({root, name});
    const std::size_t account = layout.accounts.size() - 1;

    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string folderName = it->path().filename().string();
      std::error_code typeError;
      if (isHidden(folderName) || folderName == kRecentlyDeleted || !it->is_directory(typeError)) {
        continue;
      }
      names.push_back(folderName);
    }
    std::sort(names.begin(), names.end());
    // The account folder's own notes: a folder named after it, put after its subfolders.
    std::string topName = root.filename().string();
    if (topName.empty()) topName = root.parent_path().filename().string();
    if (topName.empty() || std::find(names.begin(), names.end(), topName) != names.end()) {
      topName += topName.empty() ? "Top level" : " (top level)";
    }
    for (auto& folderName : names) {
      layout.folders.push_back({account, root / folderName, std::move(folderName), false});
    }
    layout.folders.push_back({account, root, topName, true});
  }
  if (cache != nullptr) {
    for (std::size_t folder = 0; folder < layout.folders.size(); ++folder) {
      layout.scanFolder(folder, *cache);
    }
    layout.assignIds();
  }
  return layout;
}

void Layout::scanFolder(std::size_t folder, TitleCache& cache) {
  UniqueFd directory(::open(folders[folder].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return;
  DIR* stream = ::fdopendir(::dup(directory.get()));
  if (stream == nullptr) return;
  const std::size_t first = notes.size();
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_type == DT_DIR || entry->d_name[0] == '.') continue;
    scanEntry(folder, directory.get(), entry->d_name, entry->d_type, cache);
  }
  ::closedir(stream);
  if (notes.size() == first) return;
  const FolderIndex index = FolderIndex::read(folders[folder].path);
  if (index.ids.empty() && index.created.empty()) return;
  for (std::size_t i = first; i < notes.size(); ++i) {
    Note& note = notes[i];
    if (auto it = index.ids.find(note.fileName); it != index.ids.end()) note.indexedId = it->second;
    if (auto it = index.created.find(note.fileName); it != index.created.end()) {
      note.indexedCreated = it->second;
    }
  }
}

bool Layout::scanEntry(std::size_t folder, int directory, const std::string& fileName,
                       unsigned char type, TitleCache& cache) {
  const auto format = noteFormatOf(fileName);
  if (!format) return false;
  struct statx info {};
  if (::statx(directory, fileName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &info) != 0 ||
      !S_ISREG(info.stx_mode)) {
    return false;
  }
  Note note;
  note.folder = folder;
  note.path = folders[folder].path / fileName;
  note.fileName = fileName;
  note.format = *format;
  note.identity = {static_cast<dev_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                   static_cast<ino_t>(info.stx_ino), static_cast<off_t>(info.stx_size),
                   nanoseconds(info.stx_mtime), nanoseconds(info.stx_ctime)};
  note.modifiedMilliseconds = note.identity.modifiedNanoseconds / 1'000'000;
  note.createdMilliseconds = note.modifiedMilliseconds;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    note.createdMilliseconds =
        std::min(note.createdMilliseconds, nanoseconds(info.stx_btime) / 1'000'000);
  }
  if (*format != NoteFormat::locked) {
    if (auto known = cache.take(note.identity)) {
      note.facts = std::move(*known);
    } else {
      UniqueFd fd = openNote(directory, fileName.c_str());
      struct stat opened {};
      if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
      note.identity = identityOf(opened);  // the file read, should it have changed meanwhile
      const auto size = static_cast<std::size_t>(opened.st_size);
      std::string bytes;
      if (!readUpTo(fd.get(), std::min(size, kHeadBytes), bytes)) return false;
      std::optional<NoteFacts> facts;
      if (bytes.size() >= size) {
        facts = factsOf(*format, bytes);
      } else {
        facts = factsFromHead(*format, bytes);
        if (!facts && size <= kMaxNoteBytes) {
          if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !readUpTo(fd.get(), size, bytes)) return false;
          facts = factsOf(*format, bytes);
        }
      }
      note.facts = facts.value_or(NoteFacts{});
      cache.keep(note.identity, note.facts);
    }
  }
  if (type == DT_UNKNOWN) {
    struct stat link {};
    type = ::fstatat(directory, fileName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(link.st_mode)
               ? DT_LNK
               : DT_REG;
  }
  note.link = type == DT_LNK;
  notes.push_back(std::move(note));
  return true;
}

// Ids kept in files and indexes first, in scan order (a copied file's duplicate id loses);
// every other note gets an id derived from its place that no kept id already uses.
void Layout::assignIds() {
  // Views of the ids in `notes`, which stays where it is meanwhile.
  std::unordered_set<std::string_view> taken;
  taken.reserve(notes.size() * 2);
  for (auto& note : notes) {
    if (note.facts.htmlId && !taken.contains(*note.facts.htmlId)) {
      note.id = *note.facts.htmlId;
      note.idSource = Note::IdSource::file;
      taken.insert(note.id);
    }
  }
  for (auto& note : notes) {
    if (!note.id.empty()) continue;
    if (note.indexedId && !taken.contains(*note.indexedId)) {
      note.id = *note.indexedId;
      note.idSource = Note::IdSource::index;
      taken.insert(note.id);
    }
  }
  std::string place;
  std::string id = "note-";
  for (auto& note : notes) {
    if (!note.id.empty()) continue;
    const Folder& folder = folders[note.folder];
    place = accounts[folder.account].name;
    place += '\0';
    if (!folder.top) place += folder.name;
    place += '\0';
    place += note.fileName;
    std::uint64_t hash = fnv1a(place);
    while (true) {
      id.resize(5);
      id += hex64(hash);
      if (!taken.contains(id)) break;
      hash = fnv1a("#", hash);
    }
    note.id = id;
    note.idSource = Note::IdSource::derived;
    taken.insert(note.id);
  }
}

const Layout::Note& Layout::note(const std::string& id) const {
  for (const auto& note : notes) {
    if (note.id == id) return note;
  }
  fail("No note has that id. Use list_notes to get a current id.");
}

const Layout::Folder& Layout::folder(const std::string& name) const {
  for (const auto& folder : folders) {
    if (folder.name == name) return folder;
  }
  fail("No folder named " + name + ". Use list_folders to see the names.");
}

std::size_t Layout::indexOf(const Folder& folder) const {
  return static_cast<std::size_t>(&folder - folders.data());
}

bool Layout::listed(std::size_t folder) const {
  if (!folders[folder].top) return true;
  return std::any_of(notes.begin(), notes.end(),
                     [&](const Note& note) { return note.folder == folder; });
}

std::string Layout::title(const Note& note) const {
  return note.facts.title.empty() ? noteStem(note.fileName) : note.facts.title;
}

std::string Layout::createdText(const Note& note) {
  if (note.facts.htmlCreated) return *note.facts.htmlCreated;
  if (note.indexedCreated) return *note.indexedCreated;
  return noteTimeText(note.createdMilliseconds);
}

StoredNote Layout::details(const Note& note) const {
  const Folder& folder = folders[note.folder];
  StoredNote stored;
  stored.id = note.id;
  stored.title = title(note);
  stored.folder = folder.name;
  stored.account = accounts[folder.account].name;
  stored.created = createdText(note);
  stored.modified = noteTimeText(note.modifiedMilliseconds);
  // A note is never changed before it was made, whatever the file system's clock granularity.
  if (stored.modified < stored.created) stored.modified = stored.created;
  stored.locked = note.format == NoteFormat::locked;
  return stored;
}

StoredNote Layout::reload(std::size_t folder, const fs::path& path, const std::string& id) const {
  Layout one;
  one.accounts = accounts;
  one.folders = folders;
  TitleCache none(std::nullopt);
  UniqueFd directory(::open(folders[folder].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory ||
      !one.scanEntry(folder, directory.get(), path.filename().string(), DT_UNKNOWN, none)) {
    fail("Zulmo could not read the note back after saving it.");
  }
  const FolderIndex index = FolderIndex::read(folders[folder].path);
  Note& note = one.notes.front();
  if (auto it = index.created.find(note.fileName); it != index.created.end()) {
    note.indexedCreated = it->second;
  }
  note.id = id;
  return one.details(note);
}

// ---- files --------------------------------------------------------------------------------

std::optional<WholeFile> readWholeFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxNoteBytes) return std::nullopt;
  WholeFile file;
  file.identity = identityOf(info);
  file.mode = static_cast<fs::perms>(info.st_mode & 07777);
  // One byte past the size tells a file that grew since the stat.
  if (!readUpTo(fd.get(), kMaxNoteBytes + 1, file.bytes) || file.bytes.size() > kMaxNoteBytes) {
    return std::nullopt;
  }
  return file;
}

WholeFile readWhole(const Layout::Note& note, const std::string& title) {
  if (static_cast<std::uint64_t>(note.identity.size) > kMaxNoteBytes) {
    fail("\"" + title + "\" is " + sizeText(static_cast<std::uint64_t>(note.identity.size)) +
         ", larger than the " + sizeText(kMaxNoteBytes) +
         " Zulmo opens, so Zulmo cannot read or change it. Open it in an editor.");
  }
  auto file = readWholeFile(note.path);
  if (!file)
    fail("Zulmo could not read \"" + title + "\". It may have just been changed or removed.");
  return std::move(*file);
}

fs::path writablePath(const Layout& layout, const Layout::Note& note, const std::string& title) {
  if (!note.link) return note.path;
  std::error_code ec;
  fs::path target = fs::canonical(note.path, ec);
  if (!ec) {
    for (const auto& account : layout.accounts) {
      const fs::path root = fs::canonical(account.root, ec);
      if (ec) continue;
      const auto relative = target.lexically_relative(root);
      if (!relative.empty() && *relative.begin() != "..") return target;
    }
  }
  fail("\"" + title +
       "\" is a link to a file outside the notes folder, so Zulmo does not change it.");
}

fs::path freeName(const fs::path& folder, const std::string& stem, const std::string& extension) {
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) name.append(" ").append(std::to_string(n));
    name += extension;
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) != 0 && errno == ENOENT) return folder / name;
  }
  return folder / (stem + " " + randomUUID() + extension);
}

void moveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) check(lastPosixError(), "move the note");
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  check(ec, "move the note");
  fs::remove(from, ec);
  check(ec, "move the note");
}

std::string extensionOf(const std::string& fileName) {
  return fileName.substr(std::min(noteStem(fileName).size(), fileName.size()));
}

void forgetInIndex(const fs::path& folder, const Layout::Note& note) {
  if (!note.indexedId && !note.indexedCreated) return;
  auto index = FolderIndex::read(folder);
  index.forget(note.fileName);
  index.write(folder);
}

void binNote(const Layout& layout, const Layout::Note& note, TimePoint now) {
  const auto& folder = layout.folders[note.folder];
  const fs::path bin = binOf(layout.accounts[folder.account].root);
  const fs::path path = freeName(bin, noteStem(note.fileName), extensionOf(note.fileName));
  auto deleted = readDeletedIndex(bin);
  deleted[path.filename().string()] = iso8601(now);
  writeDeletedIndex(bin, deleted);
  moveFile(note.path, path);
  forgetInIndex(folder.path, note);
}

void unbin(const fs::path& root, const std::string& fileName, std::string_view bytes) {
  const fs::path bin = root / kRecentlyDeleted;
  struct stat info {};
  if (::lstat(bin.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  auto deleted = readDeletedIndex(bin);
  const std::string stem = noteStem(fileName);
  const std::string extension = extensionOf(fileName);
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) name.append(" ").append(std::to_string(n));
    name += extension;
    if (!deleted.contains(name)) continue;
    auto file = readWholeFile(bin / name);
    if (!file || file->bytes != bytes) continue;
    if (::unlink((bin / name).c_str()) != 0) return;
    deleted.erase(name);
    writeDeletedIndex(bin, deleted);
    ::rmdir(bin.c_str());  // gone when nothing else is in it, as before the edit
    return;
  }
}

void purgeDeleted(const std::vector<fs::path>& roots, TimePoint now, std::chrono::hours keep) {
  for (const auto& root : roots) {
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) continue;
    // Never through a link: the purge removes files, and only these.
    UniqueFd binFd(::openat(rootFd.get(), std::string(kRecentlyDeleted).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!binFd) continue;
    const fs::path bin = root / kRecentlyDeleted;
    auto index = readDeletedIndex(bin);
    std::map<std::string, std::string> kept;
    DIR* stream = ::fdopendir(::dup(binFd.get()));
    if (stream == nullptr) continue;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      struct stat info {};
      if (isHidden(name) || ::fstatat(binFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        continue;
      }
      // A file put here by hand counts from when it arrived (its inode changed then).
      std::optional<TimePoint> deleted;
      if (auto it = index.find(name); it != index.end()) deleted = parseISO8601(it->second);
      if (!deleted) {
        deleted = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
            std::chrono::nanoseconds(nanoseconds(info.st_ctim))));
      }
      if (now - *deleted >= keep && ::unlinkat(binFd.get(), name.c_str(), 0) == 0) continue;
      if (auto it = index.find(name); it != index.end()) kept.insert(*it);
    }
    ::closedir(stream);
    if (kept != index) {
      try {
        writeDeletedIndex(bin, kept);
      } catch (const NotesStoreError&) {
        // A read-only store keeps its index as it is; nothing was removed from it then either.
      }
    }
  }
}

RootLocks::RootLocks(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;  // a root that cannot be opened cannot be changed either
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    fds_.push_back(std::move(fd));
  }
}

}  // namespace zulmo::notes
