#pragma once
// The title cache: what each note file says (note_facts.h), by file identity, kept between runs
// so a list reads no note whose file is unchanged; one file for all accounts. A flat binary file
// read in one go; its entries are looked up in place, sorted by device and inode, and only what a
// scan found or read is written back. The cache only saves work: a missing, unreadable or
// unwritable file costs time, nothing else.
//
// Thread-safety: one scan at a time per object.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/integrations/notes/note_facts.h"
#include "mcpkit/integrations/notes/note_file_io.h"

namespace zulmo::notes {

class TitleCache {
 public:
  explicit TitleCache(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}
  void load();
  // The facts kept for exactly this file, which then stay in the cache.
  std::optional<NoteFacts> take(const FileIdentity& identity);
  // Facts just read from a file.
  void keep(const FileIdentity& identity, NoteFacts facts);
  // Writes the entries taken or kept since load() when they differ from what was loaded.
  void save();

 private:
  struct Loaded {
    FileIdentity identity;
    std::string_view title;
    std::optional<std::string_view> htmlId;
    std::optional<std::string_view> htmlCreated;
    bool taken = false;
  };
  struct Kept {
    FileIdentity identity;
    NoteFacts facts;
  };
  std::optional<std::filesystem::path> file_;
  std::string bytes_;  // the file as loaded; Loaded's views point into it
  std::vector<Loaded> loaded_;
  std::vector<Kept> kept_;
  std::size_t taken_ = 0;
  std::int64_t now_ = 0;  // nanoseconds, read once per load
};

}  // namespace zulmo::notes
