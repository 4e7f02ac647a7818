/*
 * Tests for the file helpers: reading whole files, reading only regular files up to a byte cap,
 * whole-file atomic writes, replacing a file only if a caller's check confirms it is unchanged,
 * and creating folder chains with an exact mode. Each test builds its files in a fresh temporary
 * folder. Most tests check both the result and, through namesIn, that no stray temporary file is
 * left beside the target.
 */
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/checked_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "tests/mcpkit/stores/store_test_util.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::namesIn;

TEST(ReadFile, GivesTheExactBytesOrNothing) {
  test::TempDir dir;
  // The explicit length of 5 keeps the embedded NUL and the 0xff byte; readFile must return them
  // unchanged.
  const std::string bytes("a\0b\xff\n", 5);
  test::writeText(dir / "data", bytes);
  fs::create_directory(dir / "folder");

  EXPECT_EQ(readFile(dir / "data"), bytes);
  EXPECT_EQ(readFile(dir / "missing"), std::nullopt);
  // A folder gives nullopt just as a missing path does, so the result alone cannot tell the two
  // apart.
  EXPECT_EQ(readFile(dir / "folder"), std::nullopt);
}

TEST(ReadRegularFile, ReadsRegularFilesUpToTheCapAndNothingElse) {
  test::TempDir dir;
  test::writeText(dir / "exact", "12345678");
  test::writeText(dir / "over", "123456789");
  fs::create_symlink(dir / "exact", dir / "link");
  // Following this link reaches a device, not a regular file, so even Symlinks::follow yields
  // nothing.
  fs::create_symlink("/dev/zero", dir / "device");
  // An ordinary open-for-read of a FIFO with no writer would block; the case checks that
  // readRegularFile returns nullopt instead.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    Symlinks symlinks;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"exact", Symlinks::refuse, "12345678"},     {"over", Symlinks::refuse, std::nullopt},
      {"link", Symlinks::refuse, std::nullopt},    {"link", Symlinks::follow, "12345678"},
      {"device", Symlinks::follow, std::nullopt},  {"fifo", Symlinks::follow, std::nullopt},
      {"missing", Symlinks::follow, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cap is 8: "exact" holds 8 bytes and is read, while "over" holds 9 and is refused whole
    // rather than cut.
    EXPECT_EQ(readRegularFile(dir / c.name, 8, c.symlinks), c.expected)
        << c.name << (c.symlinks == Symlinks::follow ? " followed" : "");
  }
  // errno is cleared so the checks below see only what openRegularFile set.
  errno = 0;
  EXPECT_FALSE(openRegularFile(dir / "fifo", O_RDWR));
  // The errno tells which rule refused the open: EINVAL for a FIFO, ELOOP for a symlink.
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(openRegularFile(dir / "link", O_RDWR));
  EXPECT_EQ(errno, ELOOP);
}

// Both durabilities make the same file; they differ only in what survives a power loss.
TEST(WriteFileAtomically, WritesAndReplacesWithTheGivenModeAndNoLeftovers) {
  for (const auto durability : {WriteDurability::synced, WriteDurability::unsynced}) {
    test::TempDir dir;
    test::UmaskGuard umask(077);  // the mode must not depend on the umask
    const auto file = dir / "state.json";
    const auto label = durability == WriteDurability::synced ? "synced" : "unsynced";

    // writeFileAtomically returns an error code, so false means success.
    ASSERT_FALSE(writeFileAtomically(file, "first", kDefaultFileMode, durability));
    EXPECT_EQ(test::readText(file), "first") << label;
    // 0644 under umask 077 shows the mode is applied explicitly rather than filtered by the umask.
    EXPECT_EQ(modeOf(file), 0644u) << label;

    ASSERT_FALSE(writeFileAtomically(file, "second", fs::perms::owner_read | fs::perms::owner_write,
                                     durability));
    EXPECT_EQ(test::readText(file), "second") << label;
    EXPECT_EQ(modeOf(file), 0600u) << label;

    // Empty content still replaces the file. After three replaces only state.json is in the
    // folder.
    ASSERT_FALSE(writeFileAtomically(file, "", kDefaultFileMode, durability));
    EXPECT_EQ(test::readText(file), "") << label;
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"state.json"}) << label;
  }
}

TEST(WriteFileAtomically, WritesLargeContentWhole) {
  test::TempDir dir;
  // An uneven size past 3 MiB; readFile must give back every byte.
  const std::string bytes(3 * 1024 * 1024 + 7, 'x');
  ASSERT_FALSE(writeFileAtomically(dir / "big", bytes));
  EXPECT_EQ(readFile(dir / "big"), bytes);
}

TEST(WriteFileAtomically, FailuresLeaveTheTargetAndNoTemporaryFile) {
  test::TempDir dir;
  test::writeText(dir / "keep", "old");
  fs::create_directory(dir / "a-folder");
  test::writeText(dir / "a-folder" / "inside", "x");

  struct Case {
    const char* label;
    fs::path target;
    std::errc expected;
  };
  const Case cases[] = {
      {"missing folder", dir / "missing" / "file", std::errc::no_such_file_or_directory},
      {"parent is a file", dir / "keep" / "file", std::errc::not_a_directory},
      {"target is a folder", dir / "a-folder", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    // The listing is taken before each attempt, so a temporary file left by a failed write shows
    // up as a difference.
    const auto before = namesIn(dir.path());
    const auto ec = writeFileAtomically(c.target, "new");
    EXPECT_EQ(ec, c.expected) << c.label << ": " << ec.message();
    EXPECT_EQ(namesIn(dir.path()), before) << c.label;
  }
  EXPECT_EQ(test::readText(dir / "keep"), "old");
  // A folder given as the target stays untouched, its contents included.
  EXPECT_EQ(namesIn(dir / "a-folder"), std::set<std::string>{"inside"});
}

// Files other programs write too: an outside write at any point between Zulmo's read and its
// replace is kept, and the caller is told to read again; nothing is left beside the file.
TEST(ReplaceFileIfUnchanged, KeepsAnOutsideWriteMadeAfterTheRead) {
  // A file's identity is its device, inode, mtime in nanoseconds and size. The check treats the
  // swapped-out file as the one read only if all four match.
  struct Version {
    dev_t device;
    ino_t inode;
    std::int64_t mtime;
    off_t size;
    bool operator==(const Version&) const = default;
  };
  // For example, 2 s and 5 ns become 2000000005.
  const auto versionOf = [](const struct stat& info) {
    return Version{info.st_dev, info.st_ino,
                   std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                   info.st_size};
  };
  // This writes beside the file and then renames over it, so the inode changes. writeText in place
  // instead changes mtime and size, since "theirs, longer" is longer than "read".
  const auto outsideRename = [](const fs::path& file, const std::string& text) {
    test::writeText(file.parent_path() / "outside.tmp", text);
    fs::rename(file.parent_path() / "outside.tmp", file);
  };
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> sinceRead;   // before the replace
    std::function<void(const fs::path&)> duringSwap;  // while the swapped-out file is looked at
    bool replaced;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"unchanged", {}, {}, true, "mine"},
      {"renamed over since",
       [&](const fs::path& f) { outsideRename(f, "theirs, longer"); },
       {},
       false,
       "theirs, longer"},
      {"written in place since",
       [](const fs::path& f) { test::writeText(f, "theirs, longer"); },
       {},
       false,
       "theirs, longer"},
      {"removed since", [](const fs::path& f) { fs::remove(f); }, {}, false, std::nullopt},
      {"written since and again during the swap",
       [&](const fs::path& f) { outsideRename(f, "theirs, longer"); },
       [&](const fs::path& f) { outsideRename(f, "theirs, newest"); }, false, "theirs, newest"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto file = dir / "task.ics";
    test::writeText(file, "read");
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    const auto read = versionOf(info);
    if (c.sinceRead) c.sinceRead(file);
    // replaced starts as the opposite of the expected value, which proves that
    // replaceFileIfUnchanged set it.
    bool replaced = !c.replaced;
    const auto ec = replaceFileIfUnchanged(
        file, "mine", fs::perms::owner_read | fs::perms::owner_write,
        [&](const fs::path&, const struct stat& out) {
          // duringSwap runs inside the check, so its rename lands after the swap; the newest
          // outside text is still expected to survive.
          if (c.duringSwap) c.duringSwap(file);
          return versionOf(out) == read;
        },
        replaced);
    // A lost race is not an error: ec stays empty and only replaced reports it.
    EXPECT_FALSE(ec) << c.label << ": " << ec.message();
    EXPECT_EQ(replaced, c.replaced) << c.label;
    EXPECT_EQ(readFile(file), c.after) << c.label;
    const std::set<std::string> left =
        c.after ? std::set<std::string>{"task.ics"} : std::set<std::string>{};
    EXPECT_EQ(namesIn(dir.path()), left) << c.label;
  }
}

TEST(CreateDirectories, CreatesMissingParentsAndSetsTheModeOnANewFolder) {
  test::TempDir dir;
  test::UmaskGuard umask(077);
  const auto leaf = dir / "a" / "b" / "c";

  ASSERT_FALSE(createDirectories(
      leaf, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec));
  EXPECT_TRUE(fs::is_directory(leaf));
  EXPECT_EQ(modeOf(leaf), 0750u);  // exact, although the umask would have taken the group bits
  // Creating it again is fine, also with a trailing separator.
  EXPECT_FALSE(createDirectories(leaf / ""));
}

TEST(CreateDirectories, AnExistingFolderKeepsItsPermissions) {
  test::TempDir dir;
  fs::create_directory(dir / "mine");
  fs::permissions(dir / "mine", fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  // The requested owner_all (0700) is not applied to a folder that already exists, so it keeps its
  // 0755.
  ASSERT_FALSE(createDirectories(dir / "mine", fs::perms::owner_all));
  EXPECT_EQ(modeOf(dir / "mine"), 0755u);
}

TEST(CreateDirectories, AFileInThePathIsAnError) {
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  EXPECT_EQ(createDirectories(dir / "file"), std::errc::not_a_directory);
  // Both the file itself and a path through it give not_a_directory.
  EXPECT_EQ(createDirectories(dir / "file" / "sub"), std::errc::not_a_directory);
}

}  // namespace
}  // namespace zulmo
