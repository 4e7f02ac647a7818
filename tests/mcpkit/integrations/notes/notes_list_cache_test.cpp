// The list answers kept between calls: dropped by every change another app can make to the notes
// folder, kept across changes that cannot alter a list.
#include "mcpkit/integrations/notes/notes_list_cache.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/notes/notes_records.h"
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

// The path asked for names another folder than the one watched: the next list reads that one.
TEST_F(NotesListCacheTest, AnotherFolderAtTheSamePathDropsTheAnswer) {
  const fs::path parent = dir.path() / "Parent";
  const fs::path linked = dir.path() / "Linked";
  writeText(parent / "Notes" / "a.md", "# A\n");
  writeText(dir.path() / "Other" / "b.md", "# B\n");
  fs::create_directory_symlink(parent / "Notes", linked);
  const struct {
    const char* change;
    fs::path store;
    std::function<void()> make;
  } cases[] = {
      {"a parent renamed and the path made again", parent / "Notes",
       [&] {
         fs::rename(parent, dir.path() / "Parent.old");
         writeText(parent / "Notes" / "c.md", "# C\n");
       }},
      {"the link repointed", linked,
       [&] {
         fs::remove(linked);
         fs::create_directory_symlink(dir.path() / "Other", linked);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const auto ticket = cache.begin(c.store);
    cache.keep(c.store, ticket, kList, answer("[]"));
    ASSERT_TRUE(cache.find(c.store, kList));
    c.make();
    EXPECT_FALSE(cache.find(c.store, kList));
  }
}

TEST_F(NotesListCacheTest, AFileSystemMountedOverTheFolderDropsTheAnswer) {
  // A mount namespace of a child's own, so that nothing of the machine's mounts changes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(77);
    }
    list();
    if (!kept()) ::_exit(2);
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
    ::_exit(kept() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "not kept at first" : "kept");
}

// A change made through a note's other name raises no event in the notes folder: the program says
// when a list met such a note, and that answer is not kept.
TEST_F(NotesListCacheTest, ANoteWithAnotherHardLinkIsNeverServedFromMemory) {
  const auto ticket = cache.begin(root);
  cache.keep(root, ticket, kList,
             {.status = 0, .out = "[]", .err = std::string(kOtherNamesNotice)});
  EXPECT_FALSE(kept());

  // Through the real program: an edit through the other name is in the next list.
  auto run = NotesProgram::runner(ZULMO_NOTES_PROGRAM, [this] { return root; });
  auto listed = [&] { return test::runTask(run({"list_notes", "{}"})).out; };
  const struct {
    const char* what;
    fs::path file;       // the note's file, as the folder lists it
    fs::path otherName;  // made a hard link to it, in a folder nothing watches
  } cases[] = {
      {"a note file", root / "top.txt", dir.path() / "top-elsewhere.txt"},
      {"a link's target", outside / "x.md", dir.path() / "x-again.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_hard_link(c.file, c.otherName);
    ASSERT_EQ(listed(), listed());
    {
      // In place, as an editor that writes through the name it opened does.
      std::ofstream out(c.otherName, std::ios::trunc);
      out << "Changed through another name\n";
    }
    EXPECT_NE(listed().find("Changed through another name"), std::string::npos);
    fs::remove(c.otherName);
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
