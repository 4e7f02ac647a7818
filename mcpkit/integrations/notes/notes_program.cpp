/*
 * Builds the production runner that turns each notes command into a run of the program with
 * `--store <folder>` in front, routing the list commands through a NotesListCache. Each runner
 * made by runner() owns one cache, which every call through it shares. The store folder is asked
 * for at each call. Commands other than the lists run directly and, when they may change notes,
 * drop the cache afterwards. A list command is answered from the cache, or else run between
 * begin() and keep().
 */
#include "mcpkit/integrations/notes/notes_program.h"

#include <system_error>
#include <utility>

#include "mcpkit/integrations/notes/notes_list_cache.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

// The coroutine holds its own shared_ptr to the cache, so the cache outlives each run even while
// the run is suspended.
Task<Shell::Result> run(std::shared_ptr<NotesListCache> cache, std::string program,
                        std::filesystem::path store, std::vector<std::string> arguments) {
  std::vector<std::string> line{"--store", store.string()};
  line.insert(line.end(), arguments.begin(), arguments.end());
  if (!NotesListCache::keepable(arguments)) {
    auto result =
        co_await Shell::run(std::move(program), std::move(line), NotesProvider::kRunLimit);
    // This comes after the run, so the next list's begin() watches again and covers any folders
    // the command made.
    if (NotesListCache::changesNotes(arguments)) cache->forget();
    co_return result;
  }
  // This is a hit only while the store is the watched one and no event has arrived since the
  // answer was kept.
  if (auto kept = cache->find(store, arguments)) co_return std::move(*kept);
  // Watching a folder the first time walks all of it: a file-system scan, so not on this thread.
  const auto ticket = co_await runBlocking([&] { return cache->begin(store); });
  auto result = co_await Shell::run(std::move(program), std::move(line), NotesProvider::kRunLimit);
  // keep() stores nothing for a failed run, a stale ticket, or an answer too large to keep; the
  // result is returned either way.
  cache->keep(store, ticket, arguments, result);
  co_return result;
}

}  // namespace

std::filesystem::path NotesProgram::defaultStore() { return storeKey.fallback(); }

std::filesystem::path NotesProgram::besideExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "zulmo-notes";  // a relative path fails to start, with the reason in the result
  return self.parent_path() / "zulmo-notes";
}

NotesProvider::Run NotesProgram::runner(std::filesystem::path program, Store store) {
  return [program = std::move(program), store = std::move(store),
          cache = std::make_shared<NotesListCache>()](std::vector<std::string> arguments) {
    // store() is called at each invocation, so a changed notesPath setting applies from the next
    // command.
    return run(cache, program.string(), store(), std::move(arguments));
  };
}

}  // namespace zulmo
