// NotesStore edits racing with a person's editor saving the same note.
#include "mcpkit/integrations/notes/notes_store.h"

#include <filesystem>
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
  void SetUp() override { writeText(root_ / "Notes" / "list.txt", "milk\n"); }

  std::string onlyId() { return NotesStore({root_}).notes(std::nullopt, std::nullopt).at(0).id; }

  test::TempDir dir_;
  fs::path root_ = dir_.path() / "store";
};

TEST_F(NotesStoreRaceTest, AnEditorSaveInBetweenIsKeptAndTheEditAppliedOnTop) {
  const std::string id = onlyId();
  int saves = 0;
  NotesStore store({root_}, systemNow, [&](const fs::path& file) {
    // The editor saves once, in place and with the same size, right before Zulmo would write.
    if (saves++ == 0) writeText(file, "eggs\n");
  });
  const StoredNote note = store.edit(id, NotesStore::EditMode::append, "<div>bread</div>");
  EXPECT_EQ(note.id, id);
  EXPECT_GE(saves, 2);  // tried again after the editor's save
  EXPECT_EQ(readText(root_ / "Notes" / "list.txt"), "eggs\nbread\n");
}

TEST_F(NotesStoreRaceTest, AnEditorThatKeepsSavingWinsAndTheEditFails) {
  const std::string id = onlyId();
  int saves = 0;
  NotesStore store({root_}, systemNow, [&](const fs::path& file) {
    writeText(file, "version " + std::to_string(++saves) + "\n");
  });
  try {
    store.edit(id, NotesStore::EditMode::replace, "<p>mine</p>");
    ADD_FAILURE() << "the edit overwrote the editor's save";
  } catch (const NotesStoreError& error) {
    EXPECT_STREQ(error.what(), "The note kept changing while Zulmo was saving it. Try again.");
  }
  EXPECT_EQ(readText(root_ / "Notes" / "list.txt"), "version 3\n");
  EXPECT_FALSE(fs::exists(root_ / "Notes" / "list.html"));
}

}  // namespace
}  // namespace zulmo
