// The list answers kept between calls: dropped by every change another app can make to the notes
// folder, kept across changes that cannot alter a list.
#include "mcpkit/integrations/notes/notes_list_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/notes/notes_program.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::writeText;

const std::vector<std::string> kList{"list_notes", "{}"};

Shell::Result answer(std::string out) { return {.status = 0, .out = std::move(out), .err = {}}; }

class NotesListCacheTest : public ::testing::Test {
 protected:
  NotesListCacheTest() {
    writeText(root / "Folder A" / "a.md", "# A\n");
    writeText(root / "top.txt", "Top\n");
    writeText(root / ".account", "Mine\n");
    writeText(outside / "x.md", "# X\n");
    fs::create_symlink(outside / "x.md", root / "Folder A" / "link.md");
    writeText(root / ".obsidian" / "workspace.json", "{}");
  }

  // Runs a list through the cache as the notes runner does, with `during` happening while it runs.
  void list(const std::function<void()>& during = {}) {
    const auto ticket = cache.begin(root);
    if (during) during();
    cache.keep(root, ticket, kList, answer("[]"));
  }
  bool kept() { return cache.find(root, kList).has_value(); }

  test::TempDir dir;
  fs::path root = dir.path() / "Notes";
  fs::path outside = dir.path() / "Elsewhere";
  NotesListCache cache;
};

TEST_F(NotesListCacheTest, EveryChangeToTheFolderDropsTheAnswer) {
  const struct {
    const char* change;
    std::function<void(const fs::path& notes, const fs::path& elsewhere)> make;
  } cases[] = {
      // in turn, each on the folder the one before left
      {"a note edited",
       [](auto& notes, auto&) { writeText(notes / "Folder A" / "a.md", "# B\n"); }},
      {"a note added at the top", [](auto& notes, auto&) { writeText(notes / "new.md", "New\n"); }},
      {"a note renamed",
       [](auto& notes, auto&) { fs::rename(notes / "top.txt", notes / "Folder A" / "top.txt"); }},
      {"a note removed", [](auto& notes, auto&) { ASSERT_TRUE(fs::remove(notes / "new.md")); }},
      {"a note's times changed",
       [](auto& notes, auto&) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (notes / "Folder A" / "a.md").c_str(), times, 0), 0);
       }},
      {"a folder added", [](auto& notes, auto&) { fs::create_directory(notes / "Folder B"); }},
      {"the account renamed", [](auto& notes, auto&) { writeText(notes / ".account", "Work\n"); }},
      {"a linked note's target edited",
       [](auto&, auto& elsewhere) { writeText(elsewhere / "x.md", "# Y\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    list();
    ASSERT_TRUE(kept());
    c.make(root, outside);
    EXPECT_FALSE(kept());
  }
}

TEST_F(NotesListCacheTest, AFolderMadeAfterTheWatchIsWatchedAtTheNextRun) {
  fs::create_directory(root / "Folder B");
  list();
  ASSERT_TRUE(kept());
  writeText(root / "Folder B" / "b.md", "B\n");
  EXPECT_FALSE(kept());
}

TEST_F(NotesListCacheTest, WhatCannotChangeAListKeepsIt) {
  list();
  writeText(root / ".obsidian" / "workspace.json", R"({"open":"a.md"})");
  EXPECT_TRUE(kept());
  EXPECT_FALSE(cache.find(root, {"list_notes", R"({"query":"a"})"}));
  EXPECT_FALSE(cache.find(dir.path() / "Other", kList));
}

TEST_F(NotesListCacheTest, NothingIsKeptFromARunThatRacedAChangeOrFailed) {
  list([&] { writeText(root / "Folder A" / "a.md", "# During\n"); });
  EXPECT_FALSE(kept());

  const auto ticket = cache.begin(root);
  cache.keep(root, ticket, kList, {.status = 1, .out = "", .err = "no"});
  EXPECT_FALSE(kept());

  // Another command ran meanwhile (create_note, edit_note, ...).
  const auto again = cache.begin(root);
  cache.forget();
  cache.keep(root, again, kList, answer("[]"));
  EXPECT_FALSE(kept());
}

TEST_F(NotesListCacheTest, OnlyListsAreKeptAndOnlyReadsLeaveThem) {
  EXPECT_TRUE(NotesListCache::keepable({"list_notes", "{}"}));
  EXPECT_TRUE(NotesListCache::keepable({"list_folders", "{}"}));
  for (const char* command :
       {"read_note", "create_note", "edit_note", "move_note", "delete_note"}) {
    EXPECT_FALSE(NotesListCache::keepable({command, "{}"})) << command;
  }
  EXPECT_FALSE(NotesListCache::keepable({}));
  for (const char* command : {"list_notes", "read_note", "permission_state"}) {
    EXPECT_FALSE(NotesListCache::changesNotes({command, "{}"})) << command;
  }
  for (const char* command : {"create_note", "edit_note", "move_note", "delete_note",
                              "restore_note", "request_permission", "anything_new"}) {
    EXPECT_TRUE(NotesListCache::changesNotes({command, "{}"})) << command;
  }
  EXPECT_TRUE(NotesListCache::changesNotes({}));
}

// Through the real program: what another app changes is in the next list, and what Zulmo's own
// commands change too.
TEST_F(NotesListCacheTest, TheNextListSeesChangesFromAnywhere) {
  auto run = NotesProgram::runner(ZULMO_NOTES_PROGRAM, [this] { return root; });
  auto titles = [&] { return test::runTask(run({"list_notes", "{}"})).out; };
  const auto first = titles();
  ASSERT_NE(first.find("\"A\""), std::string::npos) << first;
  EXPECT_EQ(titles(), first);

  writeText(root / "Folder A" / "a.md", "# Renamed elsewhere\n");
  EXPECT_NE(titles().find("Renamed elsewhere"), std::string::npos);

  const auto created = test::runTask(
      run({"create_note", R"({"body":"<div><b>Made here</b></div>","folder":"Folder A"})"}));
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_NE(titles().find("Made here"), std::string::npos);
}

}  // namespace
}  // namespace zulmo
