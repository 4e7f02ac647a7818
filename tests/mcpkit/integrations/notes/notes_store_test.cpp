// NotesStore edits racing with a person's editor saving the same note, and the failures its
// operations answer with instead of doing half of what was asked.
#include "mcpkit/integrations/notes/notes_store.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

class NotesStoreRaceTest : public ::testing::Test {
 protected:
  // Every test starts from one plain-text note in the Notes folder, so onlyId can take the first
  // entry of the list.
  void SetUp() override { writeText(root_ / "Notes" / "list.txt", "milk\n"); }

  // Lists through a separate store with both optional arguments empty; on a failed listing it
  // records the failure and returns an empty id, so the test goes on and fails on its own checks.
  std::string onlyId() {
    auto notes = NotesStore({root_}).notes(std::nullopt, std::nullopt);
    EXPECT_TRUE(notes.ok());
    return notes ? notes->at(0).id : "";
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "store";
};

TEST_F(NotesStoreRaceTest, AnEditorSaveInBetweenIsKeptAndTheEditAppliedOnTop) {
  const std::string id = onlyId();
  int saves = 0;
  // The third argument is called with the note's file before each write attempt, and the counter
  // shows how many attempts were made.
  NotesStore store({root_}, systemNow, [&](const fs::path& file) {
    // The editor saves once, in place and with the same size, right before Zulmo would write.
    if (saves++ == 0) writeText(file, "eggs\n");
  });
  const auto note = store.edit(id, NotesStore::EditMode::append, "<div>bread</div>");
  ASSERT_TRUE(note.ok()) << note.failure().message;
  EXPECT_EQ(note->id, id);
  // At least two calls means the store saw the save, read the file again and tried once more.
  EXPECT_GE(saves, 2);  // tried again after the editor's save
  // The HTML div lands in the text file as one plain line after the editor's content, not after
  // the old milk line.
  EXPECT_EQ(readText(root_ / "Notes" / "list.txt"), "eggs\nbread\n");
}

TEST_F(NotesStoreRaceTest, AnEditorThatKeepsSavingWinsAndTheEditFails) {
  const std::string id = onlyId();
  int saves = 0;
  NotesStore store({root_}, systemNow, [&](const fs::path& file) {
    // Saving on every call means no attempt ever finds the file as it last read it.
    writeText(file, "version " + std::to_string(++saves) + "\n");
  });
  const auto edited = store.edit(id, NotesStore::EditMode::replace, "<p>mine</p>");
  ASSERT_FALSE(edited.ok()) << "the edit overwrote the editor's save";
  EXPECT_EQ(edited.failure().message,
            "The note kept changing while Zulmo was saving it. Try again.");
  // The hook ran three times, so the store stopped after its third attempt and left the editor's
  // last save as it was.
  EXPECT_EQ(readText(root_ / "Notes" / "list.txt"), "version 3\n");
  // The replace is not written under another file name either.
  EXPECT_FALSE(fs::exists(root_ / "Notes" / "list.html"));
}

// Each case sets up the store, runs one operation, and expects it to fail with exactly this text,
// leaving the notes where they were.
TEST(NotesStoreFailureTest, FailuresAreAnsweredAndLeaveTheNotesInPlace) {
  // setUp may be null; run returns the failure text it got, which is compared with expected.
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> setUp;
    std::function<std::string(NotesStore& store, const std::string& listId)> run;
    std::string expected;
  };
  // A result that succeeded yields a text that matches no expected message, so the case fails with
  // a readable difference instead of an exception.
  auto failureOf = [](const auto& result) {
    return result.ok() ? std::string("(no failure)") : result.failure().message;
  };
  const std::vector<Case> cases = {
      {"an index that cannot be written stops a move before the file moves",
       [](const fs::path& root) { fs::create_directories(root / "Work" / ".zulmo-ids.json"); },
       [&](NotesStore& store, const std::string& id) { return failureOf(store.move(id, "Work")); },
       "Zulmo could not save the notes folder's index: Is a directory."},
      {"a locked note has no snapshot",
       [](const fs::path& root) { writeText(root / "Notes" / "list.txt.gpg", "secret"); },
       [&](NotesStore& store, const std::string&) {
         // After setUp the .gpg file is listed next to list.txt, and the first note marked locked
         // is the one asked for a snapshot.
         auto notes = store.notes(std::nullopt, std::nullopt);
         for (const auto& note : *notes) {
           if (note.locked) return failureOf(store.snapshot(note.id));
         }
         // Reached only if no locked note is listed, which then fails the comparison.
         return std::string("no locked note");
       },
       "\"list\" is password protected, so Zulmo cannot keep a copy of it."},
      {"a note too large for undo has no snapshot",
       [](const fs::path& root) {
         // kMaxSnapshotBytes x's after the five bytes of the title line put the file five bytes
         // over the limit, while its title is still milk.
         writeText(root / "Notes" / "list.txt",
                   "milk\n" + std::string(NotesStore::kMaxSnapshotBytes, 'x'));
       },
       [&](NotesStore& store, const std::string& id) { return failureOf(store.snapshot(id)); },
       "\"milk\" is too large to keep a copy of for undo."},
      {"a snapshot that names no note file is not put back", nullptr,
       [&](NotesStore& store, const std::string& id) {
         // Only id and fileName are set, and the name reaches out of the folder through a parent
         // component.
         NoteFileSnapshot snapshot;
         snapshot.id = id;
         snapshot.fileName = "../list.txt";
         return failureOf(store.restore(snapshot));
       },
       "Zulmo could not read the saved state of that note, so it cannot put it back."},
      {"a snapshot is not put back over another file",
       [](const fs::path& root) { writeText(root / "Notes" / "other.md", "# Other\n"); },
       [&](NotesStore& store, const std::string& id) {
         // The note's own id paired with a name that another note already uses in the same folder.
         NoteFileSnapshot snapshot;
         snapshot.id = id;
         snapshot.fileName = "other.md";
         snapshot.bytes = "replaced\n";
         return failureOf(store.restore(snapshot));
       },
       "A file named other.md is already in Notes, so Zulmo cannot put the note back."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps one case's files from reaching the next.
    test::TempDir dir;
    const fs::path root = dir.path() / "store";
    writeText(root / "Notes" / "list.txt", "milk\n");
    // Work exists in every case so that a move has a real destination.
    fs::create_directories(root / "Work");
    if (c.setUp) c.setUp(root);
    // Read after setUp, so the oversized case compares against its own long text.
    const std::string before = readText(root / "Notes" / "list.txt");
    NotesStore store({root});
    std::string id;
    const auto listed = store.notes("Notes", std::nullopt);
    ASSERT_TRUE(listed.ok());
    for (const auto& note : *listed) {
      // The id is found by title; cases that do not need it ignore it.
      if (note.title == "milk") id = note.id;
    }
    EXPECT_EQ(c.run(store, id), c.expected);
    // Together with the next check this holds the rule that a failure changes nothing: the note
    // keeps its bytes and no copy appears in Work.
    EXPECT_EQ(readText(root / "Notes" / "list.txt"), before);
    EXPECT_FALSE(fs::exists(root / "Work" / "list.txt"));
  }
}

}  // namespace
}  // namespace zulmo
