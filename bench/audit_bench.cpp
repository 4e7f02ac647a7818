// Benchmarks of the activity record.
//
//   zulmo_audit_bench generate FILE N   writes a realistic log of N chained entries
//   zulmo_audit_bench verify FILE       verifyChain() on FILE; prints the verdict and the seconds
//   zulmo_audit_bench report FILE [L]   report(L, default 100) on FILE; prints counts and seconds
//   zulmo_audit_bench repeat FILE R own|outside
//                                       one log, R rounds of record + report(100); prints the
//                                       median seconds of those reports ("outside": another
//                                       writer touches the file before each)
//   zulmo_audit_bench [benchmark flags] the Google Benchmark cases below
//
// scripts/bench-audit.sh runs verify, report and the repeated report on 100,000 and 1,000,000
// entries next to sha256sum of the same file, the floor for reading and hashing those bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/audit_scan.h"
#include "mcpkit/activity/sha256.h"
#include "mcpkit/activity/usage_store.h"

namespace zulmo {
namespace {

// Entries like the ones a month of daily use leaves: several apps, the common tools, arguments of
// every kind, some failures, reminder and note snapshots of a few hundred bytes, a few undos.
class LogGenerator {
 public:
  // The fixed seed makes the sequence repeatable: any two generators built with the same seed give
  // identical entries, so a log from `generateLog` and one from the `generate` verb (both seed 42)
  // match byte for byte.
  explicit LogGenerator(unsigned seed) : random_(seed) {}

  // Builds one entry chained to the one before it. Its seq is one past the last. Its prevHash is
  // the hash of the previous entry, or "0" for the first. Its own hash is computed only after
  // every other field is set.
  AuditEntry next() {
    AuditEntry entry;
    entry.seq = ++seq_;
    // Entries are 37 seconds apart, counted from a fixed start: seq 1 is start + 37 s and seq 2 is
    // start + 74 s.
    entry.time = iso8601(TimePoint{std::chrono::seconds{1767601800 + seq_ * 37}});
    entry.prevHash = previous_;
    // A roll of 0, 1 or 2 out of 100 (3%) makes an entry by the user: a pause, a resume or an
    // undo.
    const auto roll = pick(100);
    if (roll < 3) {
      entry.client = "You";
      entry.tool = roll == 0 ? "pause" : roll == 1 ? "resume" : "undo";
      // An undo names an earlier seq in 1..seq-1. At seq 5, pick(4) gives 0..3, so undid is 1..4.
      // The `seq_ > 1` guard keeps `pick` from being called with 0.
      if (entry.tool == "undo" && seq_ > 1) {
        entry.undid = 1 + static_cast<std::int64_t>(pick(static_cast<std::size_t>(seq_ - 1)));
        entry.args = "entry=" + std::to_string(*entry.undid);
      }
      entry.outcome = "ok";
    } else {
      static const char* const kClients[] = {"Claude", "Claude Code", "ChatGPT",   "Cursor",
                                             "An app", "Zed",         "LM Studio", "Goose"};
      static const char* const kTools[] = {
          "list_reminders",  "add_reminder",   "complete_reminder", "update_reminder",
          "delete_reminder", "list_notes",     "read_note",         "write_note",
          "move_note",       "delete_note",    "mac_status",        "mac_uptime",
          "network_status",  "is_running",     "list_apps",         "open_app",
          "run_shortcut",    "keep_awake",     "set_volume",        "notify",
          "where_am_i",      "ask_local_model"};
      entry.client = kClients[pick(std::size(kClients))];
      entry.tool = kTools[pick(std::size(kTools))];
      entry.args = auditArgumentSummary(arguments(entry.tool));
      // One call in twelve fails; its outcome is the text that `auditOutcome` makes of a failed
      // ToolResult.
      const bool failed = pick(12) == 0;
      entry.outcome = failed ? auditOutcome(ToolResult::failure(
                                   "Zulmo can't reach the Reminders store right now. Check that "
                                   "the calendar folder exists and try again in a moment."))
                             : "ok";
      // Only tools that change data count here: the prefixes add_, update_ and delete_ (find(...)
      // == 0 tests for a prefix), plus three tools named outright.
      const bool changes = entry.tool.find("add_") == 0 || entry.tool.find("update_") == 0 ||
                           entry.tool.find("delete_") == 0 || entry.tool == "write_note" ||
                           entry.tool == "move_note" || entry.tool == "complete_reminder";
      // Only successful changes carry a snapshot, so most entries have none.
      if (changes && !failed) entry.snapshot = snapshot();
    }
    // The digest must come last, after the snapshot is set. Storing it in `previous_` is what
    // links the next entry to this one.
    entry.hash = auditDigest(entry, sha_);
    previous_ = entry.hash;
    return entry;
  }

 private:
  // Returns a value in 0..n-1; n must not be 0.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  // Gives every kind of JSON value a workout: strings (some with non-ASCII text, a slash or
  // quotes), integers, booleans, doubles and an array. Each optional key turns up with its own
  // odds, e.g. "body" one time in six.
  JSONObject arguments(const std::string& tool) {
    static const char* const kWords[] = {"Buy",     "milk",   "call", "Mum",    "dentist",
                                         "Tuesday", "review", "the",  "budget", "Grüße",
                                         "façade",  "report", "2026", "/tmp/x", "\"quoted\""};
    auto words = [&](std::size_t count) {
      std::string text;
      // Joins `count` words with single spaces; pick(15) matches the 15 entries of kWords.
      for (std::size_t i = 0; i < count; ++i) text += std::string(i ? " " : "") + kWords[pick(15)];
      return text;
    };
    JSONObject args;
    // These three tools take no arguments, so their summary is the one for an empty object.
    if (tool == "mac_status" || tool == "mac_uptime" || tool == "list_apps") return args;
    args.emplace(tool.find("note") != std::string::npos ? "title" : "name", words(1 + pick(6)));
    if (pick(2)) args.emplace("list", words(1));
    if (pick(3) == 0) args.emplace("priority", static_cast<std::int64_t>(pick(10)));
    // The day is a single digit from 1 to 9, which keeps the "0" before it a valid two-digit day.
    if (pick(4) == 0)
      args.emplace("due_date", "2026-02-0" + std::to_string(1 + pick(9)) + "T09:00:00Z");
    if (pick(5) == 0) args.emplace("flagged", pick(2) == 0);
    // level is one of 0, 0.25, 0.5, 0.75 or 1.0.
    if (pick(8) == 0) args.emplace("level", 0.25 * static_cast<double>(pick(5)));
    if (pick(6) == 0) args.emplace("body", words(10 + pick(30)));
    if (pick(10) == 0) args.emplace("tags", JSONArray{words(1), words(1)});
    return args;
  }

  // A JSON snapshot of a few hundred bytes. Its notes are 120 to 519 characters of 'x', with a
  // space at every seventh position. The seq in the identifier makes each snapshot distinct.
  std::string snapshot() {
    std::string notes(120 + pick(400), 'x');
    for (std::size_t i = 0; i < notes.size(); i += 7) notes[i] = ' ';
    return R"({"calendarItemIdentifier":"8F14E45F-CEEA-467F-A0E6-)" + std::to_string(seq_) +
           R"(","title":"Buy milk","notes":")" + notes +
           R"(","dueDate":"2026-02-01T09:00:00Z","priority":1,"list":"Groceries"})";
  }

  std::mt19937_64 random_;
  std::int64_t seq_ = 0;
  // The hash the next entry will carry as prevHash; "0" until the first entry is made.
  std::string previous_ = "0";
  // One hasher, reused by every `auditDigest` call.
  Sha256 sha_;
};

// The whole log in memory, one serialized entry per line, each ending in '\n'.
std::string generateLog(std::size_t count) {
  LogGenerator generator(42);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes += serializeAuditEntry(generator.next());
    bytes += '\n';
  }
  return bytes;
}

std::filesystem::path writeTemporaryLog(std::size_t count) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("zulmo-audit-bench-" + std::to_string(count) + ".jsonl");
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement. The
  // file is therefore complete before its path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << generateLog(count);
  return path;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "intact N" or "broken after N", where N is the seq the status reports.
std::string describe(const ChainStatus& status) {
  return (status.isIntact() ? "intact " : "broken after ") + std::to_string(status.seq);
}

// ---- Google Benchmark cases -------------------------------------------------------------------

void BM_SerializeEntry(benchmark::State& state) {
  // The 1000 entries are built before the timed loop, so generating and hashing them is not
  // measured. The loop cycles through them.
  LogGenerator generator(1);
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(generator.next());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(serializeAuditEntry(entries[i++ % entries.size()]));
}
BENCHMARK(BM_SerializeEntry);

// One line checked the fast way (canonical) and the straightforward way (decode, write, hash).
void BM_CheckLine(benchmark::State& state) {
  // Seed 2 here and in BM_HashLine, so both cases read the same bytes and the hash-only case is a
  // fair floor.
  const auto lines = [] {
    std::vector<std::string> result;
    LogGenerator generator(2);
    for (int i = 0; i < 1000; ++i) result.push_back(serializeAuditEntry(generator.next()));
    return result;
  }();
  AuditLineChecker checker;
  Sha256 sha;
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& line = lines[i++ % lines.size()];
    bytes += line.size();
    // Arg 0 and 1 use the canonical checker, with the second argument true only for Arg 0, which
    // the labels name as the digest case. Arg 2 decodes the line and recomputes its digest, then
    // compares it with the stored hash.
    if (state.range(0) < 2) {
      benchmark::DoNotOptimize(checker.check(line, state.range(0) == 0));
    } else {
      auto entry = parseAuditEntry(line);
      benchmark::DoNotOptimize(auditDigest(*entry, sha) == entry->hash);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  static const char* const kLabels[] = {"canonical", "canonical, no digest", "decode+serialise"};
  // kLabels is indexed by the same Arg, so its order must follow the three Args registered below.
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_CheckLine)->Arg(0)->Arg(1)->Arg(2);

// The floor of the line check: SHA-256 of the same bytes, one line at a time.
void BM_HashLine(benchmark::State& state) {
  const auto lines = [] {
    std::vector<std::string> result;
    LogGenerator generator(2);
    for (int i = 0; i < 1000; ++i) result.push_back(serializeAuditEntry(generator.next()));
    return result;
  }();
  Sha256 sha;
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& line = lines[i++ % lines.size()];
    bytes += line.size();
    // Reset before each line so that every digest covers exactly one line.
    sha.reset();
    sha.update(line);
    benchmark::DoNotOptimize(sha.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HashLine);

void BM_VerifyInMemory(benchmark::State& state) {
  // The log is built once, before timing; each iteration verifies all of it.
  const std::string bytes = generateLog(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(verifyAuditLines(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VerifyInMemory)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReportFromFile(benchmark::State& state) {
  // The file is written once; each iteration runs a fresh report(100) over the same AuditLog.
  const auto path = writeTemporaryLog(static_cast<std::size_t>(state.range(0)));
  AuditLog log(path);
  for (auto _ : state) benchmark::DoNotOptimize(log.report(100));
  // The size is read before the file is removed below.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReportFromFile)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RecordEntry(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "zulmo-audit-bench-record.jsonl";
  // Starts from an empty log. Each iteration appends one entry, so the file grows for as long as
  // the benchmark runs.
  std::filesystem::remove(path);
  AuditLog log(path);
  const JSONObject arguments{{"title", "Buy milk"}, {"list", "Groceries"}, {"priority", 1}};
  const ToolResult result = ToolResult::text("Added.");
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.record("Claude", "add_reminder", arguments, result, std::nullopt));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordEntry);

// The part of a usage record a tool call waits for: the file is written behind it.
void BM_UsageRecord(benchmark::State& state) {
  // Before timing, the store is loaded with 365 days of 8 tools each (2920 records). The timed
  // loop then records one tool on the following day.
  const auto path = std::filesystem::temp_directory_path() / "zulmo-usage-bench.json";
  {
    UsageStore store(path);
    TimePoint day{std::chrono::seconds{1767601800}};
    for (int d = 0; d < 365; ++d) {
      for (int t = 0; t < 8; ++t) store.record("tool_" + std::to_string(t), day);
      day += std::chrono::hours(24);
    }
    for (auto _ : state) store.record("tool_1", day);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_UsageRecord);

// Returns -1 when the verb or the argument count matches no form; main then prints the usage.
// argv[1] exists because main checks argc first.
int commandLine(int argc, char** argv) {
  const std::string verb = argv[1];
  if (verb == "generate" && argc == 4) {
    const auto count = std::stoull(argv[3]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    LogGenerator generator(42);
    std::string chunk;
    for (std::uint64_t i = 0; i < count; ++i) {
      chunk += serializeAuditEntry(generator.next());
      chunk += '\n';
      // Writes whenever the buffer passes 8 MiB (8 << 20 bytes), which bounds memory for logs of
      // millions of entries. Seed 42 gives the same bytes as `generateLog`.
      if (chunk.size() > (std::size_t{8} << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
    // The stream state reflects every write above, including the last one.
    return out ? 0 : 1;
  }
  if (verb == "verify" && argc == 3) {
    const auto start = std::chrono::steady_clock::now();
    // The timing covers opening the log as well as the check.
    const auto status = AuditLog(argv[2]).verifyChain();
    std::printf("%s %.6f\n", describe(status).c_str(), secondsSince(start));
    return 0;
  }
  if (verb == "report" && (argc == 3 || argc == 4)) {
    // The limit defaults to 100, the same as the benchmark cases.
    const std::size_t limit = argc == 4 ? std::stoull(argv[3]) : 100;
    const auto start = std::chrono::steady_clock::now();
    const auto report = AuditLog(argv[2]).report(limit);
    std::printf("%zu entries, %zu clients, %zu undone, %s %.6f\n", report.entries.size(),
                report.byClient.size(), report.undone.size(), describe(report.chain).c_str(),
                secondsSince(start));
    return 0;
  }
  if (verb == "repeat" && argc == 5) {
    // The Activity pane left open: one log, a report after every new entry. "outside" rewrites
    // one byte of the file with the same value before each report (content unchanged, the change
    // time moves), as any other writer would: every report is then a full check.
    const auto rounds = std::stoull(argv[3]);
    // Any word other than "outside" runs the "own" case.
    const bool outside = std::string(argv[4]) == "outside";
    AuditLog log(argv[2]);
    // The first report stays outside the timings, so they measure only reports that follow a new
    // entry.
    log.report(100);  // the first full check
    std::vector<double> seconds;
    AuditReport report;
    for (std::size_t i = 0; i < rounds; ++i) {
      // The log's own record call adds the entry, so the log knows of this change.
      log.record("Claude", "mac_uptime", {}, ToolResult::text("up"), std::nullopt);
      if (outside) {
        std::fstream file(argv[2], std::ios::in | std::ios::out | std::ios::binary);
        char first = 0;
        file.get(first);
        file.seekp(0);
        file.put(first);
      }
      const auto start = std::chrono::steady_clock::now();
      report = log.report(100);
      seconds.push_back(secondsSince(start));
    }
    // Median by sorting: with 5 rounds it is index 2; with 4 it is index 2, the upper of the two
    // middle values. Zero rounds prints 0.
    std::sort(seconds.begin(), seconds.end());
    std::printf("%zu entries, %s %.6f\n", report.entries.size(), describe(report.chain).c_str(),
                seconds.empty() ? 0.0 : seconds[seconds.size() / 2]);
    return 0;
  }
  return -1;
}

}  // namespace
}  // namespace zulmo

int main(int argc, char** argv) {
  // A first argument not starting with '-' selects the file verbs; anything else goes to Google
  // Benchmark as flags.
  if (argc >= 2 && argv[1][0] != '-') {
    const int status = zulmo::commandLine(argc, argv);
    // Only -1 means no verb matched; that prints the usage and exits 2.
    if (status >= 0) return status;
    std::fprintf(stderr,
                 "usage: %s generate FILE N | verify FILE | report FILE [LIMIT] | "
                 "repeat FILE ROUNDS own|outside\n",
                 argv[0]);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  // Flags Google Benchmark does not know also exit with 2.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
