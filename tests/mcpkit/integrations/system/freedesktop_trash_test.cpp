#include "mcpkit/integrations/system/freedesktop_trash.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "mcpkit/integrations/system/system_controls_provider.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

// Root removes what it likes: for as long as this lives, the calling thread (capabilities are per
// thread on Linux) lacks the powers that bypass permission bits, as an ordinary user does.
class OrdinaryPermissions {
 public:
  OrdinaryPermissions() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[0].effective &= ~(1u << cap);
    }
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~OrdinaryPermissions() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool inForce() const { return ::geteuid() != 0 || dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// A Trash as file managers leave it: each item in files/ with its NAME.trashinfo in info/.
struct TrashFolder {
  test::TempDir root;
  fs::path trash = root / "Trash";

  TrashFolder() {
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
  }
  void info(const std::string& name) {
    test::writeText(
        trash / "info" / (name + ".trashinfo"),
        "[Trash Info]\nPath=/home/someone/" + name + "\nDeletionDate=2026-01-05T08:30:00\n");
  }
  fs::path file(const std::string& name) {
    info(name);
    return trash / "files" / name;
  }
};

std::string textOf(const ToolResult& result) {
  return result.firstText() != nullptr ? *result.firstText() : "";
}

TEST(FreedesktopTrash, EmptiesHiddenFilesLinksAndFoldersAndKeepsWhatCannotGo) {
  TrashFolder t;
  test::TempDir outside;
  test::writeText(outside / "precious.txt", "keep me");
  fs::create_directories(outside / "folder");
  test::writeText(outside / "folder" / "inside.txt", "keep me too");

  test::writeText(t.file(".hidden"), "hidden");
  fs::create_symlink(outside / "precious.txt", t.file("link"));
  const auto folder = t.file("folder");
  fs::create_directories(folder / "deep");
  test::writeText(folder / "deep" / "note.txt", "note");
  fs::create_directory_symlink(outside / "folder", folder / "deep" / "linked-folder");
  // A folder whose contents cannot be taken out of it.
  const auto locked = t.file("locked");
  fs::create_directories(locked);
  test::writeText(locked / "held.txt", "held");
  ::chmod(locked.c_str(), 0555);
  t.info("orphan");  // an info file without its item is no item

  FreedesktopTrash trash(t.trash);
  ToolResult result;
  {
    OrdinaryPermissions ordinary;
    if (!ordinary.inForce()) {
      ::chmod(locked.c_str(), 0755);
      GTEST_SKIP() << "cannot give up root's permission override here";
    }
    result = SystemControlsProvider::emptyTrash(trash);
  }
  ::chmod(locked.c_str(), 0755);

  EXPECT_FALSE(result.failed());
  EXPECT_EQ(textOf(result),
            "Emptied part of the Trash: 3 items gone, but 1 item could not be removed.");
  // Links went as links: what they pointed at is untouched.
  EXPECT_EQ(test::readText(outside / "precious.txt"), "keep me");
  EXPECT_EQ(test::readText(outside / "folder" / "inside.txt"), "keep me too");
  // The item that stayed keeps its info, so a file manager can still restore it.
  EXPECT_TRUE(fs::exists(locked / "held.txt"));
  EXPECT_TRUE(fs::exists(t.trash / "info" / "locked.trashinfo"));
  for (const char* gone : {".hidden", "link", "folder"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.trash / "files" / gone))) << gone;
    EXPECT_FALSE(fs::exists(t.trash / "info" / (std::string(gone) + ".trashinfo"))) << gone;
  }
  EXPECT_TRUE(fs::exists(t.trash / "info" / "orphan.trashinfo"));
}

TEST(FreedesktopTrash, OnlyUnremovableEntriesIsAFailure) {
  TrashFolder t;
  const auto locked = t.file("locked");
  fs::create_directories(locked);
  test::writeText(locked / "held.txt", "held");
  ::chmod(locked.c_str(), 0555);
  FreedesktopTrash trash(t.trash);
  ToolResult result;
  {
    OrdinaryPermissions ordinary;
    if (!ordinary.inForce()) {
      ::chmod(locked.c_str(), 0755);
      GTEST_SKIP() << "cannot give up root's permission override here";
    }
    result = SystemControlsProvider::emptyTrash(trash);
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(textOf(result), "Could not empty the Trash. 1 item could not be removed.");
}

TEST(FreedesktopTrash, ListingAndItsFailures) {
  {
    TrashFolder t;
    test::writeText(t.file(".directory"), "[Dolphin]\n");
    FreedesktopTrash trash(t.trash);
    EXPECT_EQ(trash.entries(), std::vector<std::string>{".directory"});
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "Emptied the Trash: 1 item gone.");
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "The Trash is already empty.");
  }
  {
    test::TempDir root;  // never used: no Trash folder yet
    FreedesktopTrash trash(root / "Trash");
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "The Trash is already empty.");
  }
  {
    test::TempDir root;
    fs::create_directories(root / "Trash");
    test::writeText(root / "Trash" / "files", "");
    FreedesktopTrash trash(root / "Trash");
    EXPECT_EQ(trash.entries(), std::nullopt);
  }
  {
    TrashFolder t;
    FreedesktopTrash trash(t.trash);
    for (const char* name : {"", ".", "..", "../info", "a/b"}) EXPECT_FALSE(trash.remove(name));
    EXPECT_TRUE(fs::exists(t.trash / "info"));
  }
}

TEST(FreedesktopTrash, TheHomeTrashFollowsXdgDataHome) {
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", "/data/someone");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/data/someone/Trash"));
  env.set("XDG_DATA_HOME", "relative/path");  // not absolute: ignored, as the basedir rules say
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/home/someone/.local/share/Trash"));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/home/someone/.local/share/Trash"));
}

}  // namespace
}  // namespace zulmo
