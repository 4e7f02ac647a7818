// Every store's write that fails is reported to whoever asked, and what a restart reads back is
// what the store said: a full disk, a folder that refuses writes, and a file the file system
// cannot replace.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "mcpkit/core/setting_keys.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/relay/relay_identity_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/store_env.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Writes fail with `failure`, as the disk or the folder would make them.
class FailingEnv : public StoreEnv {
 public:
  explicit FailingEnv(std::errc failure) : StoreEnv(AppPaths{}), failure_(failure) {}
  std::error_code write(const std::filesystem::path&, std::string_view,
                        WriteDurability) const override {
    return std::make_error_code(failure_);
  }

 private:
  std::errc failure_;
};

struct StoreCase {
  const char* name;
  const char* file;
  // Makes one change through the env; its error, and what the store now says (nothing where the
  // store keeps a change it could not save for this run, as documented).
  std::function<std::error_code(const std::filesystem::path&, std::shared_ptr<const StoreEnv>,
                                std::optional<std::string>& memory)>
      change;
  // What a store made afresh from the file says (a restart).
  std::function<std::string(const std::filesystem::path&)> fromFile;
  std::string unchanged;  // fromFile before any change
};

const StoreCase kStores[] = {
    {"disabled tools", "disabled-tools.json",
     [](const auto& file, auto env, auto& memory) {
       DisabledToolsStore store(file, std::move(env));
       const auto error = store.set("empty_trash", false);
       memory = store.contains("empty_trash") ? "off" : "on";
       return error;
     },
     [](const auto& file) {
       return std::string(DisabledToolsStore(file).contains("empty_trash") ? "off" : "on");
     },
     "on"},
    {"settings", "settings.json",
     [](const auto& file, auto env, auto&) {
       Settings settings(file, std::move(env));
       return settings.set(SettingKeys::autoStartServer, false);
     },
     [](const auto& file) {
       return std::string(Settings(file).get(SettingKeys::autoStartServer) ? "true" : "false");
     },
     "true"},
    {"permissions", "permissions.json",
     [](const auto& file, auto env, auto&) {
       PermissionStore store(file, {}, std::move(env));
       return store.set("reminders", PermissionState::denied);
     },
     [](const auto& file) {
       return std::string(toString(PermissionStore(file).state("reminders")));
     },
     std::string(toString(PermissionState::notRequested))},
    {"paired computers", "peers.json",
     [](const auto& file, auto env, auto& memory) {
       const auto error =
           PeerStore::pair({"studio", "https://studio.example/mcp", "k"}, file, env.get());
       memory = std::to_string(PeerStore::load(file).size());
       return error;
     },
     [](const auto& file) { return std::to_string(PeerStore::load(file).size()); }, "0"},
    {"public address", "relay.json",
     [](const auto& file, auto env, auto&) {
       return RelayIdentityStore::save({"oak", "secret", false}, file, env.get());
     },
     [](const auto& file) {
       return std::string(RelayIdentityStore::load(file) ? "stored" : "none");
     },
     "none"},
};

TEST(StoreWriteFailure, EveryStoreReportsAFailedWriteAndTheFileStaysAsItWas) {
  for (const auto failure : {std::errc::no_space_on_device, std::errc::permission_denied}) {
    for (const auto& store : kStores) {
      test::TempDir folder;
      const auto file = folder / store.file;
      std::optional<std::string> memory;
      const auto error = store.change(file, std::make_shared<FailingEnv>(failure), memory);
      EXPECT_EQ(error, std::make_error_code(failure)) << store.name;
      EXPECT_EQ(store.fromFile(file), store.unchanged) << store.name;
      if (memory) {
        EXPECT_EQ(*memory, store.unchanged) << store.name << ": memory and file differ";
      }
    }
  }
}

// The real file system: a folder with something in it where the file goes cannot be replaced,
// not even by root.
TEST(StoreWriteFailure, AFileTheFileSystemCannotReplaceIsReported) {
  for (const auto& store : kStores) {
    test::TempDir folder;
    const auto file = folder / store.file;
    std::filesystem::create_directories(file / "in the way");
    std::optional<std::string> memory;
    const auto error = store.change(file, nullptr, memory);
    EXPECT_TRUE(error) << store.name;
    EXPECT_EQ(store.fromFile(file), store.unchanged) << store.name;
    if (memory) {
      EXPECT_EQ(*memory, store.unchanged) << store.name << ": memory and file differ";
    }
  }
}

// Runs `check` in a child with a private mount namespace holding a full 64 KiB tmpfs at `where`;
// its exit status, or 77 when no tmpfs can be mounted here (no privilege for it).
int inFullTmpfs(const std::filesystem::path& where,
                const std::function<bool(const std::filesystem::path&)>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    {
      std::ofstream filler(where / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
             filler.flush()) {
      }
    }
    ::_exit(check(where) ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StoreWriteFailure, AFullDiskIsReportedByEveryStore) {
  for (const auto& store : kStores) {
    test::TempDir folder;
    const int status = inFullTmpfs(folder.path(), [&store](const std::filesystem::path& where) {
      const auto file = where / store.file;
      std::optional<std::string> memory;
      const auto error = store.change(file, nullptr, memory);
      return error == std::errc::no_space_on_device && store.fromFile(file) == store.unchanged &&
             (!memory || *memory == store.unchanged);
    });
    if (status == 77) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << store.name;
  }
}

}  // namespace
}  // namespace zulmo
