#include "mcpkit/integrations/shortcuts/shortcuts_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "mcpkit/platform/random.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

// How long stopping a scope may take; systemd kills what is left of it itself.
constexpr std::chrono::seconds kScopeStopLimit{10};

std::optional<std::filesystem::path> onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const auto folder = folders.substr(0, colon);
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
    if (folder.empty() || folder.front() != '/') continue;
    auto candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A unit name no other run has: zulmo-shortcut-<16 hex digits>.scope without the suffix.
std::string scopeUnitName() {
  std::array<std::byte, 8> bytes{};
  secureRandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "zulmo-shortcut-";
  for (auto byte : bytes) {
    const auto value = std::to_integer<unsigned>(byte);
    name += kHex[value >> 4];
    name += kHex[value & 15];
  }
  return name;
}

}  // namespace

std::filesystem::path ShortcutsProgram::defaultFolder() { return folderKey.fallback(); }

std::filesystem::path ShortcutsProgram::besideExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "zulmo-shortcuts";  // a relative path fails to start, with the reason in the run
  return self.parent_path() / "zulmo-shortcuts";
}

ShortcutsProvider::Run ShortcutsProgram::fromShell(Shell::Result result) {
  ShortcutsProvider::Run run;
  run.status = result.status;
  run.output = std::move(result.out);
  run.error = std::move(result.err);
  run.timedOut = result.status > 2;
  return run;
}

std::optional<ShortcutsProgram::Scope> ShortcutsProgram::userScope() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  // The socket systemctl --user and systemd-run --user talk to.
  struct stat manager {};
  const auto socket = std::filesystem::path(runtime) / "systemd" / "private";
  if (::stat(socket.c_str(), &manager) != 0 || !S_ISSOCK(manager.st_mode)) return std::nullopt;
  auto systemdRun = onPath("systemd-run");
  auto systemctl = onPath("systemctl");
  if (!systemdRun || !systemctl) return std::nullopt;
  return Scope{std::move(*systemdRun), std::move(*systemctl)};
}

ShortcutsProvider::Runner ShortcutsProgram::runner(std::filesystem::path program, Folder folder,
                                                   std::optional<Scope> scope) {
  return [program = std::move(program), folder = std::move(folder), scope = std::move(scope)](
             std::vector<std::string> arguments,
             std::chrono::seconds limit) -> Task<ShortcutsProvider::Run> {
    std::vector<std::string> line{"--folder", folder().string()};
    line.insert(line.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    if (!scope) {
      // Started outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
      auto running = Shell::run(program.string(), std::move(line), limit);
      co_return fromShell(co_await std::move(running));
    }
    // systemd-run puts itself in the new scope and then becomes zulmo-shortcuts, so the limit's
    // SIGTERM reaches zulmo-shortcuts as it does without a scope.
    const std::string unit = scopeUnitName();
    std::vector<std::string> scoped{"--user",         "--scope", "--quiet",       "--collect",
                                    "--unit=" + unit, "--",      program.string()};
    scoped.insert(scoped.end(), std::make_move_iterator(line.begin()),
                  std::make_move_iterator(line.end()));
    auto running = Shell::run(scope->systemdRun.string(), std::move(scoped), limit);
    auto run = fromShell(co_await std::move(running));
    if (run.timedOut) {
      auto stopping = Shell::run(scope->systemctl.string(), {"--user", "stop", unit + ".scope"},
                                 kScopeStopLimit);
      co_await std::move(stopping);
    }
    co_return run;
  };
}

}  // namespace zulmo
