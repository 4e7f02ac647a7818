/*
 * Tests FreedesktopTrash and SystemControlsProvider::emptyTrash on temporary Trash folders laid
 * out as files/ items paired with info/NAME.trashinfo records. TrashFolder builds a home Trash,
 * and each test fills it with hidden files, links, nested folders or a read-only folder. Each test
 * then checks emptyTrash's counted message and what is left on disk. OrdinaryPermissions is held
 * only around emptyTrash, so that under root a read-only folder really keeps its contents; when it
 * cannot take effect the test is skipped. The last tests hand FreedesktopTrash a callback of other
 * top directories and check which of their Trash folders are emptied and that removal stays inside
 * a Trash.
 */
#include "mcpkit/integrations/system/freedesktop_trash.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
  // Only root has override powers to give up, so other users keep everything as it is.
  OrdinaryPermissions() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 capabilities span two 32-bit data sets; these three are numbered below 32, so only
    // the first set changes.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // Only the effective set is lowered, and the permitted set stays, so the destructor can
      // raise them again.
      reduced[0].effective &= ~(1u << cap);
    }
    // dropped_ is set only when capset succeeded, so a failed drop restores nothing.
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~OrdinaryPermissions() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  // False means the process is still root with its overrides, so read-only folders would not hold
  // their contents.
  bool inForce() const { return ::geteuid() != 0 || dropped_; }

 private:
  // Pid 0 in the header means the calling thread.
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
  // Writes the info record and returns the item's path under files/ without creating it; the
  // caller decides whether it is a file, a link or a folder.
  fs::path file(const std::string& name) {
    info(name);
    return trash / "files" / name;
  }
};

std::string textOf(const ToolResult& result) {
  return result.firstText() != nullptr ? *result.firstText() : "";
}

// Four items are made, plus an info file with no item; the read-only folder can hold held.txt, so
// three items go and one stays.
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
    // symlink_status makes a leftover link count as existing even when its target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.trash / "files" / gone))) << gone;
    EXPECT_FALSE(fs::exists(t.trash / "info" / (std::string(gone) + ".trashinfo"))) << gone;
  }
  // The orphan info record is neither counted nor removed.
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
  // When every item fails, the result is a failure, not a partial success.
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(textOf(result), "Could not empty the Trash. 1 item could not be removed.");
}

TEST(FreedesktopTrash, ListingAndItsFailures) {
  {
    TrashFolder t;
    test::writeText(t.file(".directory"), "[Dolphin]\n");
    FreedesktopTrash trash(t.trash);
    // Names starting with a dot are listed like any other, and a second emptying finds nothing.
    EXPECT_EQ(trash.entries(), std::vector<std::string>{".directory"});
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "Emptied the Trash: 1 item gone.");
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "The Trash is already empty.");
  }
  {
    test::TempDir root;  // never used: no Trash folder yet
    FreedesktopTrash trash(root / "Trash");
    // A Trash folder that does not exist counts as empty, not as an error.
    EXPECT_EQ(textOf(SystemControlsProvider::emptyTrash(trash)), "The Trash is already empty.");
  }
  {
    test::TempDir root;
    fs::create_directories(root / "Trash");
    test::writeText(root / "Trash" / "files", "");
    FreedesktopTrash trash(root / "Trash");
    // files/ being a regular file makes the listing fail, which is reported as nullopt.
    EXPECT_EQ(trash.entries(), std::nullopt);
  }
  {
    TrashFolder t;
    FreedesktopTrash trash(t.trash);
    // Empty, dot, dot-dot and slash names are refused, so no call reaches info/ or leaves files/.
    for (const char* name : {"", ".", "..", "../info", "a/b"}) EXPECT_FALSE(trash.remove(name));
    EXPECT_TRUE(fs::exists(t.trash / "info"));
  }
}

TEST(FreedesktopTrash, TheHomeTrashFollowsXdgDataHome) {
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", "/data/someone");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/data/someone/Trash"));
  // Without an absolute XDG_DATA_HOME, the Trash falls back to HOME's .local/share.
  env.set("XDG_DATA_HOME", "relative/path");  // not absolute: ignored, as the basedir rules say
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/home/someone/.local/share/Trash"));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(FreedesktopTrash::homeTrash(), fs::path("/home/someone/.local/share/Trash"));
}

}  // namespace
}  // namespace zulmo

namespace zulmo {
namespace {

// A second file system's Trash folders, as top directories given to the Trash; the home Trash is
// the first.
TEST(FreedesktopTrash, EmptiesTheTrashOfEveryMountedFileSystem) {
  TrashFolder home;
  test::writeText(home.file("note.txt"), "home");
  test::TempDir usb;      // $topdir/.Trash-$uid
  test::TempDir disk;     // $topdir/.Trash/$uid
  test::TempDir hostile;  // its files folder is a link elsewhere
  test::TempDir elsewhere;
  // The real user id is used, so the per-user Trash names match the running test.
  const std::string uid = std::to_string(::getuid());

  const fs::path usbTrash = usb / (".Trash-" + uid);
  fs::create_directories(usbTrash / "files" / "photos");
  fs::create_directories(usbTrash / "info");
  test::writeText(usbTrash / "files" / "photos" / "a.jpg", "jpg");
  // photos and "a b.txt" are the two items in this Trash; the info name for "a b.txt" keeps its
  // literal space.
  test::writeText(usbTrash / "info" / "photos.trashinfo", "[Trash Info]\nPath=photos\n");
  test::writeText(usbTrash / "files" / "a b.txt", "text");
  test::writeText(usbTrash / "info" / "a b.txt.trashinfo", "[Trash Info]\nPath=a%20b.txt\n");
  test::writeText(usbTrash / "directorysizes",
                  "3 1700000000 photos\n12 1700000001 kept%20folder\n");

  fs::create_directories(disk / ".Trash" / uid / "files");
  // The shared .Trash has the sticky bit, so its per-user folder is used.
  fs::permissions(disk / ".Trash", fs::perms(01777));
  test::writeText(disk / ".Trash" / uid / "files" / "old.log", "log");

  // Without the sticky bit the shared folder is not to be trusted.
  test::TempDir loose;
  fs::create_directories(loose / ".Trash" / uid / "files");
  fs::permissions(loose / ".Trash", fs::perms(0777));
  test::writeText(loose / ".Trash" / uid / "files" / "stays.txt", "x");

  fs::create_directories(hostile / (".Trash-" + uid));
  test::writeText(elsewhere / "precious.txt", "keep me");
  fs::create_symlink(elsewhere.path(), hostile / (".Trash-" + uid) / "files");

  FreedesktopTrash trash(home.trash, [&] {
    return std::vector<fs::path>{usb.path(), disk.path(), loose.path(), hostile.path()};
  });
  const auto listed = trash.entries();
  ASSERT_TRUE(listed.has_value());
  // Four items are listed: note.txt at home, photos and "a b.txt" on usb, and old.log on disk;
  // loose and hostile add none.
  EXPECT_EQ(listed->size(), 4u);

  const auto result = SystemControlsProvider::emptyTrash(trash);
  EXPECT_EQ(textOf(result), "Emptied the Trash: 4 items gone.");
  EXPECT_TRUE(fs::is_empty(home.trash / "files"));
  EXPECT_TRUE(fs::is_empty(usbTrash / "files"));
  EXPECT_TRUE(fs::is_empty(usbTrash / "info"));
  EXPECT_TRUE(fs::is_empty(disk / ".Trash" / uid / "files"));
  EXPECT_TRUE(fs::exists(loose / ".Trash" / uid / "files" / "stays.txt"));
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
  std::ifstream sizes(usbTrash / "directorysizes");
  std::string cached((std::istreambuf_iterator<char>(sizes)), std::istreambuf_iterator<char>());
  // Only the directorysizes line for the removed photos folder goes, and the other line stays as
  // it was.
  EXPECT_EQ(cached, "12 1700000001 kept%20folder\n");

  // Entries name their own Trash: nothing outside one can be removed through them.
  for (const std::string& entry :
       {(elsewhere / "precious.txt").string(), (usbTrash / "files" / "..").string(),
        (usbTrash / "info" / "x").string(), (usb / "files" / "x").string()}) {
    EXPECT_FALSE(trash.remove(entry)) << entry;
  }
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
}

TEST(FreedesktopTrash, ALinkedInfoFolderIsNotEntered) {
  TrashFolder home;
  test::TempDir elsewhere;
  fs::remove(home.trash / "info");
  // info is a link to a folder outside this Trash, which holds an info file with the item's name.
  fs::create_symlink(elsewhere.path(), home.trash / "info");
  test::writeText(elsewhere / "item.trashinfo", "not this Trash's");
  test::writeText(home.trash / "files" / "item", "x");
  FreedesktopTrash trash(home.trash);
  // The item is removed from files, but the info file is not deleted through the link.
  EXPECT_TRUE(trash.remove("item"));
  EXPECT_TRUE(fs::exists(elsewhere / "item.trashinfo"));
}

}  // namespace
}  // namespace zulmo
