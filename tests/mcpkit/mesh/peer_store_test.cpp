/*
 * Checks PeerStore's file of paired peers. pair adds an entry or replaces one whose name matches
 * ignoring case, keeping the list sorted, and unpair removes one; load reads the list back. The
 * tests expect the file to be readable only by its owner, and any folder pair creates to be the
 * owner's alone. They also expect load to return an empty list, not fail, for missing, malformed,
 * linked, special or oversized files.
 */
#include "mcpkit/mesh/peer_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Gives the permission bits of path, or 0 when stat fails, so a missing file never matches an
// expected mode.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(PeerStore, PairReplacesByNameIgnoringCaseAndKeepsTheListSorted) {
  test::TempDir dir;
  const auto file = dir / "new" / "peers.json";
  // The folder "new" does not exist yet, so pair has to create it, and the 0700 check below
  // applies to it.
  ASSERT_FALSE(PeerStore::pair({"studio", "http://a/mcp", "k1"}, file));
  ASSERT_FALSE(PeerStore::pair({"Attic", "http://b/mcp", "k2"}, file));
  // STUDIO matches studio ignoring case, so it replaces that entry and takes its spelling,
  // endpoint and key; Attic then sorts ahead of it.
  ASSERT_FALSE(PeerStore::pair({"STUDIO", "http://c/mcp", "k3"}, file));
  EXPECT_EQ(PeerStore::load(file), (std::vector<PairedPeer>{{"Attic", "http://b/mcp", "k2"},
                                                            {"STUDIO", "http://c/mcp", "k3"}}));
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);

  ASSERT_FALSE(PeerStore::unpair("attic", file));
  ASSERT_FALSE(PeerStore::unpair("nobody", file));  // still written
  EXPECT_EQ(PeerStore::load(file), (std::vector<PairedPeer>{{"STUDIO", "http://c/mcp", "k3"}}));
}

TEST(PeerStore, DamagedFilesReadAsNoPeers) {
  test::TempDir dir;
  const auto file = dir / "peers.json";
  EXPECT_TRUE(PeerStore::load(file).empty());  // missing
  // The empty file, an object, text that is not JSON, an entry with a numeric name and a bare
  // string must each read as no peers.
  for (const std::string text : {"", "{}", "not json", R"([{"name": 1}])", R"("peers")"}) {
    test::writeText(file, text);
    EXPECT_TRUE(PeerStore::load(file).empty()) << text;
  }
  // Unusable entries are skipped, the others kept.
  test::writeText(file, R"([{"name":"a","endpoint":"e","key":"k"}, 5, {"name":"b"}])");
  EXPECT_EQ(PeerStore::load(file), (std::vector<PairedPeer>{{"a", "e", "k"}}));
}

TEST(PeerStore, ReadsOnlyARegularFileOfBoundedSize) {
  test::TempDir dir;
  const auto real = dir / "real.json";
  test::writeText(real, R"([{"name":"a","endpoint":"e","key":"k"}])");
  ASSERT_EQ(PeerStore::load(real).size(), 1u);

  const auto link = dir / "peers.json";
  std::filesystem::create_symlink(real, link);
  // load refuses a symbolic link even when its target is a usable file.
  EXPECT_TRUE(PeerStore::load(link).empty());

  const auto fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(PeerStore::load(fifo).empty());  // refused without blocking

  const auto large = dir / "large.json";
  // The key alone is kMaxPeersFileBytes long, so the JSON around it pushes the file past the
  // bound.
  test::writeText(large, R"([{"name":"a","endpoint":"e","key":")" +
                             std::string(PeerStore::kMaxPeersFileBytes, 'k') + R"("}])");
  EXPECT_TRUE(PeerStore::load(large).empty());
}

}  // namespace
}  // namespace zulmo
