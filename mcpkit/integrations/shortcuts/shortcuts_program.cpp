#include "mcpkit/integrations/shortcuts/shortcuts_program.h"

#include <system_error>
#include <utility>

#include "mcpkit/stores/app_paths.h"

namespace zulmo {

std::filesystem::path ShortcutsProgram::defaultFolder() {
  return appConfigDirectory() / "Shortcuts";
}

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

ShortcutsProvider::Runner ShortcutsProgram::runner(std::filesystem::path program, Folder folder) {
  return [program = std::move(program), folder = std::move(folder)](
             std::vector<std::string> arguments,
             std::chrono::seconds limit) -> Task<ShortcutsProvider::Run> {
    std::vector<std::string> line{"--folder", folder().string()};
    line.insert(line.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    // Started outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto running = Shell::run(program.string(), std::move(line), limit);
    co_return fromShell(co_await std::move(running));
  };
}

}  // namespace zulmo
