// What Zulmo does with files of its data folder that someone replaced: symlinks (to files, to
// nowhere, to a device), FIFOs, folders and oversized files. Each is read and written the way the
// server does; none may hang, follow the link, or read more than its cap.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/instance_lock.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/token_store.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// How the file was replaced.
enum class Kind { linkToFile, danglingLink, linkToDevice, fifo, folder, oversized };

struct Hostile {
  Kind kind;
  const char* label;
};

const std::vector<Hostile> kHostile = {
    {Kind::linkToFile, "symlink to a file outside"},
    {Kind::danglingLink, "symlink to a missing file outside"},
    {Kind::linkToDevice, "symlink to /dev/zero"},
    {Kind::fifo, "FIFO"},
    {Kind::folder, "folder"},
    {Kind::oversized, "64 MiB sparse file"},
};

// One file of the data folder: its name, what a valid file holds (placed outside, behind a link),
// and what Zulmo does with it: true when it neither loaded anything nor failed to start where it
// must refuse.
struct DataFile {
  const char* name;
  std::string validContent;
  // Loads and then writes as the server does; returns what was loaded, "" for nothing.
  std::function<std::string(const fs::path& folder)> use;
  bool appliesToOversized = true;  // a big file of this kind is legitimate
};

std::vector<DataFile> dataFiles() {
  return {
      {"token", std::string(kKey) + "\n",
       [](const fs::path& folder) { return TokenStore(folder / "token").current().value_or(""); }},
      {"clients.json", R"({"Leaked":1})",
       [](const fs::path& folder) {
         ClientStore store(folder / "clients.json");
         std::string loaded = store.recent().empty() ? "" : store.recent()[0].name;
         store.markSeen("Claude", systemNow());
         return loaded;
       }},
      {"disabled-tools.json", R"(["leaked_tool"])",
       [](const fs::path& folder) {
         DisabledToolsStore store(folder / "disabled-tools.json");
         std::string loaded = store.snapshot().empty() ? "" : *store.snapshot().begin();
         (void)store.set("ping_tool", false);
         return loaded;
       }},
      {"usage.json", R"({"2026-01-01":{"leaked_tool":3}})",
       [](const fs::path& folder) {
         UsageStore store(folder / "usage.json");
         std::string loaded = store.snapshot().empty() ? "" : "usage";
         store.record("save_note", systemNow());
         return loaded;
       }},
      {"audit.jsonl", "",
       [](const fs::path& folder) {
         AuditLog log(folder / "audit.jsonl");
         log.note("pause");
         return std::string();
       },
       false},
      {"zulmo.lock", "",
       [](const fs::path& folder) {
         try {
           auto lock = InstanceLock::acquire(folder);
           return std::string(lock ? "locked" : "held elsewhere");
         } catch (const std::system_error& error) {
           return std::string("refused: ") + error.what();
         }
       },
       false},
  };
}

void place(Kind kind, const fs::path& path, const fs::path& outside, const std::string& content) {
  switch (kind) {
    case Kind::linkToFile: {
      std::FILE* file = std::fopen(outside.c_str(), "w");
      std::fputs(content.c_str(), file);
      std::fclose(file);
      fs::create_symlink(outside, path);
      break;
    }
    case Kind::danglingLink:
      fs::create_symlink(outside, path);
      break;
    case Kind::linkToDevice:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::folder:
      fs::create_directory(path);
      break;
    case Kind::oversized: {
      std::FILE* file = std::fopen(path.c_str(), "w");
      std::fclose(file);
      fs::resize_file(path, 64u << 20);
      break;
    }
  }
}

std::string outsideBytes(const fs::path& outside) {
  if (!fs::exists(fs::symlink_status(outside))) return "(missing)";
  std::FILE* file = std::fopen(outside.c_str(), "r");
  std::string bytes;
  char buffer[256];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, file)) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

TEST(DataFolderFiles, ReplacedFilesAreNeitherFollowedNorBlockingNorReadPastTheirCap) {
  for (const auto& file : dataFiles()) {
    for (const auto& hostile : kHostile) {
      if (hostile.kind == Kind::oversized && !file.appliesToOversized) continue;
      SCOPED_TRACE(std::string(file.name) + " as " + hostile.label);
      test::TempDir data;
      test::TempDir elsewhere;
      const auto path = data / file.name;
      const auto outside = elsewhere / "target";
      place(hostile.kind, path, outside, file.validContent);
      const std::string before = outsideBytes(outside);

      auto done = std::async(std::launch::async, [&] { return file.use(data.path()); });
      // Only a guard against a hang, which would otherwise never end the test.
      if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::cerr << "hung: " << file.name << " as " << hostile.label << "\n";
        std::_Exit(1);
      }
      const std::string loaded = done.get();

      if (std::string(file.name) == "zulmo.lock") {
        EXPECT_EQ(loaded.rfind("refused: ", 0), 0u) << loaded;
      } else {
        EXPECT_EQ(loaded, "");
      }
      // Nothing outside the data folder was created, changed or read into a store.
      EXPECT_EQ(outsideBytes(outside), before);
      if (hostile.kind == Kind::fifo) {
        // The FIFO was not written through either: nothing waits in it.
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
          char byte;
          EXPECT_LE(::read(fd, &byte, 1), 0);
          ::close(fd);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zulmo
