/*
 * Tests how relay identities are decoded and stored. decodeRelayIdentity turns JSON text into an
 * optional RelayIdentity, and RelayIdentityStore saves one to a path, loads it back and finds its
 * default place under ZULMO_DATA_DIR. The decode cases run as one parameterized suite, each named
 * by its label. Each store test works in its own TempDir, so the files, modes and directory
 * listings it checks come from that test alone.
 */
#include "mcpkit/relay/relay_identity_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Keeps only the permission bits, so a regular file with st_mode 0100600 gives 0600 and can be
// compared with an octal literal. If stat fails, the test records a failure and the zeroed struct
// yields 0.
unsigned mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// One decode case: label names the test instance, text is the input, and identity is the expected
// result. Nullopt means the text must be rejected.
struct DecodeCase {
  const char* label;
  std::string text;
  std::optional<RelayIdentity> identity;
};

class RelayIdentityDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RelayIdentityDecodeTest, Decodes) {
  EXPECT_EQ(decodeRelayIdentity(GetParam().text), GetParam().identity);
}

// The cases pin the rules down. A missing or null enabled means true, and unknown keys are
// ignored. Name and secret must be strings, and enabled must be a boolean when present. The name
// must fit one host label: 64 'a' fails, while "a-1" plus 60 'z' (63 characters) passes. Dots,
// capitals, an empty name and characters such as @, / or # are refused. The final lambda turns
// each label into the instance name, e.g. Files/RelayIdentityDecodeTest.Decodes/Whole.
INSTANTIATE_TEST_SUITE_P(
    Files, RelayIdentityDecodeTest,
    ::testing::Values(
        DecodeCase{"Whole", R"({"name":"n","secret":"s","enabled":false})",
                   RelayIdentity{"n", "s", false}},
        DecodeCase{"WithoutEnabledIsEnabled", R"({"name":"n","secret":"s"})",
                   RelayIdentity{"n", "s", true}},
        DecodeCase{"NullEnabledIsEnabled", R"({"name":"n","secret":"s","enabled":null})",
                   RelayIdentity{"n", "s", true}},
        DecodeCase{"ExtraKeysAreIgnored", R"({"name":"n","secret":"s","plan":"free"})",
                   RelayIdentity{"n", "s", true}},
        DecodeCase{"WithoutSecret", R"({"name":"n","enabled":true})", std::nullopt},
        DecodeCase{"NumericName", R"({"name":1,"secret":"s"})", std::nullopt},
        DecodeCase{"EnabledOfAnotherKind", R"({"name":"n","secret":"s","enabled":"yes"})",
                   std::nullopt},
        DecodeCase{"NotAnObject", R"(["n","s"])", std::nullopt},
        DecodeCase{"Damaged", R"({"name":"n","secr)", std::nullopt},
        DecodeCase{"Empty", "", std::nullopt},
        DecodeCase{"NameThatEndsTheHost", R"({"name":"x@attacker.example/mcp#","secret":"s"})",
                   std::nullopt},
        DecodeCase{"NameWithADot", R"({"name":"a.b","secret":"s"})", std::nullopt},
        DecodeCase{"NameInCapitals", R"({"name":"AB","secret":"s"})", std::nullopt},
        DecodeCase{"EmptyName", R"({"name":"","secret":"s"})", std::nullopt},
        DecodeCase{"NameLongerThanALabel",
                   R"({"name":")" + std::string(64, 'a') + R"(","secret":"s"})", std::nullopt},
        DecodeCase{"NameOfALabel", R"({"name":"a-1)" + std::string(60, 'z') + R"(","secret":"s"})",
                   RelayIdentity{"a-1" + std::string(60, 'z'), "s", true}}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// save returns a false value on success, as the ASSERT_FALSE shows. It must create both missing
// folders with mode 0700 and the file with 0600. The expected text fixes the written form exactly:
// keys in alphabetical order and no spaces.
TEST(RelayIdentityStoreTest, SavesIntoANewFolderOwnerOnlyAndLoadsBack) {
  TempDir dir;
  const auto file = dir / "a" / "b" / "relay.json";
  const RelayIdentity identity{"name1", "secret1", false};
  ASSERT_FALSE(RelayIdentityStore::save(identity, file));
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(readText(file), R"({"enabled":false,"name":"name1","secret":"secret1"})");
  EXPECT_EQ(RelayIdentityStore::load(file), identity);
}

// The old file is longer and has mode 0644. A save that only overwrote in place would leave
// padding behind, so the load and the 0600 check together show a whole replacement. A directory
// count of 1 shows that no side file is left in the folder either.
TEST(RelayIdentityStoreTest, ReplacesTheFileWholeAndTightensItsMode) {
  TempDir dir;
  const auto file = dir / "relay.json";
  writeText(file, R"({"name":"old","secret":"old","enabled":true, "padding": "................"})");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_FALSE(RelayIdentityStore::save({"new", "s", true}, file));
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(RelayIdentityStore::load(file), (RelayIdentity{"new", "s", true}));
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file that does not exist is simply no identity, not an error.
TEST(RelayIdentityStoreTest, MissingFileIsNoIdentity) {
  TempDir dir;
  EXPECT_EQ(RelayIdentityStore::load(dir / "relay.json"), std::nullopt);
}

// Each refused entry is something a plain open and read would mishandle. A symlink is refused even
// when it points at a valid file. A FIFO would block on open, big.json passes the size limit with
// 100 KiB of padding, and the link to /dev/zero never ends. real.json, with the same text, shows
// that the content itself is fine.
TEST(RelayIdentityStoreTest, OnlyARegularFileOfModestSizeIsRead) {
  TempDir dir;
  const auto file = dir / "relay.json";
  const std::string good = R"({"name":"n","secret":"s"})";
  writeText(dir / "real.json", good);
  std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  writeText(dir / "big.json", good + std::string(100 * 1024, ' '));
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"link.json", "fifo", "big.json", "zero"}) {
    EXPECT_EQ(RelayIdentityStore::load(dir / name), std::nullopt) << name;  // and no hang
  }
  EXPECT_EQ(RelayIdentityStore::load(dir / "real.json"), (RelayIdentity{"n", "s", true}));
}

TEST(RelayIdentityStoreTest, SaveFailureIsPassedOn) {
  TempDir dir;
  writeText(dir / "file", "x");
  // A regular file where a folder should be makes creating the parent fail. save reports this
  // through a true return value rather than by throwing.
  EXPECT_TRUE(RelayIdentityStore::save({"n", "s", true}, dir / "file" / "relay.json"));
}

// url() is derived from ZULMO_DATA_DIR: relay.json directly inside that directory.
TEST(RelayIdentityStoreTest, LivesBesideTheAccessKey) {
  TempDir dir;
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", dir.path().string());
  EXPECT_EQ(RelayIdentityStore::url(), dir / "relay.json");
}

}  // namespace
}  // namespace zulmo
