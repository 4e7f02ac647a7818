// list_reminders over a vdir of 5,000 reminders in 10 lists, next to what bounds it from below
// (reading the files without parsing them) and to todoman listing the same vdir.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

// Ten list folders of 500 files each make the 5,000 reminders that the counters and the count
// check below expect.
constexpr int kLists = 10;
constexpr int kPerList = 500;

// Builds one reminder's iCalendar text, with its UID unique across the vdir. The remainder of n
// picks which optional properties it gets. n = 0 gets a date-only DUE, a DESCRIPTION, PRIORITY 0,
// an RRULE and an alarm. n = 1 is completed. n = 2 gets a DUE with a time. n = 3 gets only a
// DESCRIPTION. So the parser meets a mix of open and done items, with and without dates, notes,
// priorities, repeats and alarms.
std::string reminderFile(int list, int n) {
  const std::string uid = "bench-" + std::to_string(list) + "-" + std::to_string(n);
  std::ostringstream text;
  text << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Bench//EN\r\nBEGIN:VTODO\r\n"
       << "UID:" << uid << "\r\nDTSTAMP:20260101T000000Z\r\nCREATED:20260101T000000Z\r\n"
       << "SUMMARY:Reminder " << n << " of list " << list << "\r\n";
  if (n % 2 == 0) {
    // Multiples of 4 get an all-day due date and the other even numbers a timed UTC one, so both
    // DUE forms are parsed.
    text << (n % 4 == 0 ? "DUE;VALUE=DATE:20260901\r\n" : "DUE:20260901T090000Z\r\n");
  }
  // The escaped comma and newline make the parser unescape text values.
  if (n % 3 == 0) text << "DESCRIPTION:Some longer notes\\, with a comma\\nand a second line\r\n";
  if (n % 5 == 0) text << "PRIORITY:" << (n % 10) << "\r\n";
  // Every fourth reminder (n = 1, 5, 9, …) starts out completed.
  if (n % 4 == 1) text << "STATUS:COMPLETED\r\nCOMPLETED:20260102T080000Z\r\n";
  if (n % 20 == 0) text << "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n";
  if (n % 10 == 0) {
    text << "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n"
         << "TRIGGER;RELATED=END:-PT15M\r\nEND:VALARM\r\n";
  }
  text << "END:VTODO\r\nEND:VCALENDAR\r\n";
  return text.str();
}

// One vdir for the whole run, removed at exit.
struct Vdir {
  fs::path base;
  fs::path root;

  // Writes all 5,000 files once, before the first benchmark that calls vdir(). Building them
  // therefore never falls inside a timed loop.
  Vdir() {
    std::string pattern = (fs::temp_directory_path() / "zulmo-bench-XXXXXX").string();
    base = mkdtemp(pattern.data());
    root = base / "vdir";
    for (int list = 0; list < kLists; ++list) {
      const fs::path folder = root / ("list-" + std::to_string(list));
      fs::create_directories(folder);
      std::ofstream(folder / "displayname") << "List " << list << "\n";
      for (int n = 0; n < kPerList; ++n) {
        std::ofstream(folder / ("bench-" + std::to_string(n) + ".ics"), std::ios::binary)
            << reminderFile(list, n);
      }
    }
  }
  // Errors are ignored, so a failed removal at exit does not throw from the destructor.
  ~Vdir() {
    std::error_code error;
    fs::remove_all(base, error);
  }
};

// The function-local static is built on first use and destroyed at program exit, which removes the
// temporary folder.
Vdir& vdir() {
  static Vdir instance;
  return instance;
}

// Runs one awaitable to completion on a private io_context and returns its value. context.run()
// returns once the spawned coroutine has finished.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      boost::asio::detached);
  context.run();
  return std::move(*result);
}

// Times the whole tool call, including the backend read and building the JSON answer.
void BM_ListRemindersTool(benchmark::State& state) {
  auto provider = makeVdirRemindersProvider(vdir().root, [] { return std::nullopt; });
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ToolResult result = run(provider->call("list_reminders", {}));
    const std::string* text = result.firstText();
    if (result.failed() || text == nullptr) {
      state.SkipWithError("list_reminders failed");
      break;
    }
    // Only the last iteration's answer size is kept. It is reported as json_bytes beside the
    // reminder count.
    bytes = text->size();
  }
  state.counters["reminders"] = kLists * kPerList;
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListRemindersTool)->Unit(benchmark::kMillisecond);

// Times the backend alone, without turning the reminders into a tool answer.
void BM_BackendReminders(benchmark::State& state) {
  VdirRemindersBackend backend(vdir().root);
  for (auto _ : state) {
    auto items = backend.reminders(std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(items);
    if (items.size() != static_cast<std::size_t>(kLists * kPerList)) state.SkipWithError("count");
  }
}
BENCHMARK(BM_BackendReminders)->Unit(benchmark::kMillisecond);

// The floor: the same directory walk and file reads, nothing parsed.
void BM_ReadFilesOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& list : fs::directory_iterator(vdir().root)) {
      for (const auto& file : fs::directory_iterator(list.path())) {
        // Skips the displayname files, so only the same .ics files the backend parses are read.
        if (file.path().extension() != ".ics") continue;
        if (auto bytes = readFile(file.path())) total += bytes->size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond);

// Finding one reminder among 5,000 by its id and rewriting its file (twice: done, not done).
void BM_CompleteAndUncompleteOne(benchmark::State& state) {
  // "bench-5-250" is the UID reminderFile gives list 5, n = 250. Since 250 % 4 is 2, that reminder
  // starts open. Completing and then uncompleting it leaves the file open again, so every
  // iteration starts from the same state.
  VdirRemindersBackend backend(vdir().root);
  const std::string id = "bench-5-250";
  for (auto _ : state) {
    backend.complete(id);
    backend.uncomplete(id);
  }
}
BENCHMARK(BM_CompleteAndUncompleteOne)->Unit(benchmark::kMillisecond);

// A peer in the same run: todoman listing the same vdir from its warm cache (one process start
// each time), when it is installed.
void BM_TodomanListPeer(benchmark::State& state) {
  const std::string program = "/usr/bin/todoman";
  if (::access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("todoman is not installed");
    return;
  }
  const fs::path config = vdir().base / "config";
  fs::create_directories(config / "todoman");
  std::ofstream(config / "todoman" / "config.py")
      << "path = \"" << vdir().root.string() << "/*\"\ndate_format = \"%Y-%m-%d\"\n"
      << "time_format = \"%H:%M\"\ndefault_list = \"List 0\"\ncache_path = \""
      << (vdir().base / "todoman.sqlite3").string() << "\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::vector<std::string> arguments{"--porcelain", "list", "--status", "ANY"};
  // This untimed first run builds the cache, so the timed runs measure listing from a warm cache.
  Shell::runBlocking(program, arguments, std::chrono::seconds(300));  // fills its cache
  for (auto _ : state) {
    const auto result = Shell::runBlocking(program, arguments, std::chrono::seconds(300));
    if (result.status != 0) state.SkipWithError(result.err.c_str());
  }
}
// Five iterations only, because each one starts a process and can take seconds.
BENCHMARK(BM_TodomanListPeer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zulmo

BENCHMARK_MAIN();
