#include "mcpkit/integrations/notes/notes_program.h"

#include <system_error>
#include <utility>

#include "mcpkit/stores/app_paths.h"

namespace zulmo {

std::filesystem::path NotesProgram::defaultStore() { return appDataDirectory() / "Notes"; }

std::filesystem::path NotesProgram::besideExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "zulmo-notes";  // a relative path fails to start, with the reason in the result
  return self.parent_path() / "zulmo-notes";
}

NotesProvider::Run NotesProgram::runner(std::filesystem::path program, Store store) {
  return [program = std::move(program),
          store = std::move(store)](std::vector<std::string> arguments) -> Task<Shell::Result> {
    std::vector<std::string> line{"--store", store().string()};
    line.insert(line.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    return Shell::run(program.string(), std::move(line), NotesProvider::kRunLimit);
  };
}

}  // namespace zulmo
