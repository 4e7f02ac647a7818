/*
 * Renders the audit record and the usage statistics as plain terminal text, and routes the command
 * words to them. runActivityCommand checks the shape of the arguments and calls auditVerify,
 * auditList or stats with the app data folder. Each of these builds an AuditLog or a UsageStore
 * over a file in that folder, reads it and writes aligned rows to `out`. Text taken from the files
 * goes through printable before it is measured or cut, so column widths count the characters
 * actually shown. Exit codes are 0, 1 when the audit chain is not intact, and 2 for bad arguments.
 */
#include "app/activity_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/verbs.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/activity/usage_summary.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

// Width of the longest bar in full blocks: bar scales the busiest day to 40 blocks, which is 320
// eighths.
constexpr std::size_t kChartWidth = 40;
// Client and tool cells are cut to 24 characters, so one long name cannot push the argument column
// far to the right.
constexpr std::size_t kColumnLimit = 24;

std::filesystem::path auditFile(const std::filesystem::path& folder) {
  return folder / "audit.jsonl";
}

// Client names, tools and arguments come from outside: no control characters reach the terminal
// (C1 controls included, which some terminals obey as escape sequences), no bidi marks reorder it.
std::string printable(std::string_view text) { return printableText(text); }

// At most `limit` characters, cut with "…".
std::string fitted(const std::string& text, std::size_t limit) {
  // Counts characters rather than bytes, so a multibyte name of 24 characters is kept whole. A
  // 30-character name becomes 23 characters plus the ellipsis, 24 in all.
  if (characterCount(text) <= limit) return text;
  return std::string(prefixCharacters(text, limit - 1)) + "\u2026";
}

std::string padded(const std::string& text, std::size_t width) {
  const std::size_t count = characterCount(text);
  // Pads by characters shown. Text already at or over the width comes back unchanged, so an
  // overlong cell pushes the later columns right instead of being cut.
  return count >= width ? text : text + std::string(width - count, ' ');
}

std::string rightAligned(const std::string& text, std::size_t width) {
  // Measures bytes, which equals characters for the decimal numbers it is given here.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::tm localParts(TimePoint time) {
  // Drops the fraction of a second before converting, so the shown time never rounds up into the
  // next second.
  const std::time_t t = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
  std::tm local{};
  // localtime_r fills the caller's struct instead of shared static storage, so concurrent callers
  // do not overwrite each other.
  localtime_r(&t, &local);
  return local;
}

std::string dateAndTime(TimePoint time) {
  const std::tm local = localParts(time);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

// "Mar 4": abbreviated month and the day number.
std::string monthAndDay(TimePoint time) {
  const std::tm local = localParts(time);
  char month[32];
  // strftime returns the bytes written without the terminator, so `length` bounds the copy and no
  // trailing NUL enters the string.
  const std::size_t length = std::strftime(month, sizeof month, "%b", &local);
  return std::string(month, length) + " " + std::to_string(local.tm_mday);
}

std::string weekday(TimePoint time) {
  const std::tm local = localParts(time);
  char name[32];
  const std::size_t length = std::strftime(name, sizeof name, "%a", &local);
  return std::string(name, length);
}

std::string verdict(const ChainStatus& chain) {
  // The singular wording keeps a one-entry record from reading "1 entries".
  if (!chain.isIntact()) return "Tampered after entry " + std::to_string(chain.seq);
  if (chain.seq == 1) return "Verified \u00b7 1 entry, unchanged since it was written";
  return "Verified \u00b7 " + std::to_string(chain.seq) + " entries, none changed";
}

std::string bar(std::int64_t count, std::int64_t most) {
  static const char* const kEighths[] = {"",       "\u258f", "\u258e", "\u258d",
                                         "\u258c", "\u258b", "\u258a", "\u2589"};
  // Zero or negative counts draw nothing. For example, count 3 of most 8 gives 3/8 × 320 = 120
  // eighths, which is 15 full blocks. Count 1 of most 1000 gives 0.32, which is raised to 1
  // eighth.
  if (count <= 0 || most <= 0) return "";
  // Eighths of a block; any use shows at least a sliver.
  const auto eighths = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(static_cast<double>(count) / static_cast<double>(most) *
                                   static_cast<double>(kChartWidth * 8)));
  std::string text;
  for (std::int64_t i = 0; i < eighths / 8; ++i) text += "\u2588";
  // eighths % 8 picks the partial block. Index 0 is the empty string, so an exact multiple of
  // eight ends with full blocks only.
  text += kEighths[eighths % 8];
  return text;
}

// "usage: zulmo audit verify | zulmo audit list [--limit N] | zulmo stats".
std::string usageLines() {
  std::string text;
  // Joins the usage of every activity verb in the shared verb table, so this text follows whatever
  // activity verbs that table lists.
  for (const auto& row : verbTable()) {
    if (row.kind != CommandLine::Verb::activity) continue;
    text += (text.empty() ? "usage: " : " | ") + usageLine(row);
  }
  return text + "\n";
}

std::optional<std::size_t> readLimit(std::string_view text) {
  std::size_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, a sign or other non-digit, a value past size_t, and trailing characters.
  // "20" gives 20, while "20x", "-1" and "" give nothing.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int auditVerify(const std::filesystem::path& dataFolder, std::ostream& out) {
  // Reads the whole chain from audit.jsonl. Exit 0 only when it is intact.
  const auto chain = AuditLog(auditFile(dataFolder)).verifyChain();
  out << verdict(chain) << "\n";
  return chain.isIntact() ? 0 : 1;
}

int auditList(const std::filesystem::path& dataFolder, std::size_t limit, std::ostream& out) {
  // At least one entry is read, so an empty record is told apart from a limit of 0.
  const auto report = AuditLog(auditFile(dataFolder)).report(std::max<std::size_t>(limit, 1));
  const int status = report.chain.isIntact() ? 0 : 1;
  // A broken chain still gets its verdict before the empty-state text, so exit 1 never comes
  // without a reason on screen.
  if (report.entries.empty()) {
    if (status != 0) out << verdict(report.chain) << "\n";
    out << "Nothing Yet\nEvery job an app does on this computer shows up here.\n";
    return status;
  }
  out << verdict(report.chain) << "\n";
  // With a limit of 0, one entry was read only to learn the record is not empty, so the output
  // stops after the verdict.
  if (limit == 0) return status;
  out << "\n";

  struct Row {
    std::string seq, time, client, tool, undo, detail;
  };
  std::vector<Row> rows;
  const Row header{"SEQ", "TIME", "CLIENT", "TOOL", "UNDO", ""};
  // Starting widths are the header labels' lengths, so no column is narrower than its heading.
  std::size_t seqWidth = 3, timeWidth = 4, clientWidth = 6, toolWidth = 4;
  for (const auto& entry : report.entries) {
    Row row;
    row.seq = std::to_string(entry.seq);
    // An entry whose date() is TimePoint::min() shows its stored time text, made printable,
    // instead of a local time.
    row.time = entry.date() == TimePoint::min() ? printable(entry.time) : dateAndTime(entry.date());
    row.client = fitted(printable(entry.client), kColumnLimit);
    row.tool = fitted(printable(entry.tool), kColumnLimit);
    // UNDO stays blank without a snapshot. Otherwise it reads "undone" once the entry's seq is in
    // report.undone, and "yes" before that.
    if (entry.snapshot) row.undo = report.undone.contains(entry.seq) ? "undone" : "yes";
    // Failed calls show their outcome in place of the arguments.
    row.detail = entry.isError() ? "failed: " + printable(entry.outcome) : printable(entry.args);
    seqWidth = std::max(seqWidth, row.seq.size());
    timeWidth = std::max(timeWidth, characterCount(row.time));
    clientWidth = std::max(clientWidth, characterCount(row.client));
    toolWidth = std::max(toolWidth, characterCount(row.tool));
    rows.push_back(std::move(row));
  }
  auto print = [&](const Row& row) {
    std::string line = rightAligned(row.seq, seqWidth) + "  " + padded(row.time, timeWidth) + "  " +
                       padded(row.client, clientWidth) + "  " + padded(row.tool, toolWidth) + "  " +
                       padded(row.undo, 6) + "  " + row.detail;
    // Trims the spaces left by padding empty trailing cells, for example a row with no undo and no
    // detail.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  };
  print(header);
  for (const auto& row : rows) print(row);
  return status;
}

int stats(const std::filesystem::path& dataFolder, std::ostream& out, TimePoint now) {
  // Summarises the stored snapshot relative to `now`: 30 days of history and the top 5 tools.
  const UsageSummary usage(UsageStore(dataFolder / "usage.json").snapshot(), now, 30, 5);
  // A total of 0 replaces every section with the empty-state text.
  if (usage.total == 0) {
    out << "No Activity Yet\nNumbers show up here once an app starts doing jobs.\n";
    return 0;
  }
  const std::string busiest = usage.busiestDay
                                  ? monthAndDay(usage.busiestDay->date) + " (" +
                                        std::to_string(usage.busiestDay->count) + " calls)"
                                  : "-";
  const std::string mostUsed = usage.topTools.empty() ? "-" : printable(usage.topTools[0].name);
  out << "Total calls  " << usage.total << "\n"
      << "Today        " << usage.today << "\n"
      << "Busiest day  " << busiest << "\n"
      << "Most used    " << mostUsed << "\n";

  out << "\nLast 30 days\n";
  std::int64_t most = 0;
  // The busiest of the shown days sets the full bar width, so bars compare only within these days.
  for (const auto& day : usage.recent) most = std::max(most, day.count);
  for (const auto& day : usage.recent) {
    // "Mon Mar 14" is 10 characters. Padding to 11 keeps the counts aligned for one- and two-digit
    // days.
    std::string line = padded(weekday(day.date) + " " + monthAndDay(day.date), 11) + "  " +
                       rightAligned(std::to_string(day.count), 5) + "  " + bar(day.count, most);
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  }

  // Names are measured after printable, so the padding matches what is written.
  std::size_t nameWidth = 0;
  for (const auto& tool : usage.topTools) {
    nameWidth = std::max(nameWidth, characterCount(printable(tool.name)));
  }
  out << "\nTools\n";
  for (const auto& tool : usage.topTools) {
    out << "  " << padded(printable(tool.name), nameWidth) << "  " << tool.count << "\n";
  }

  // Only the per-client counts of the report are used here, and a limit of 0 asks for no listed
  // entries.
  const auto byClient = AuditLog(auditFile(dataFolder)).report(0).byClient;
  if (!byClient.empty()) {
    // Only the first five clients are shown, and the width is taken over those five alone.
    const std::size_t shown = std::min<std::size_t>(byClient.size(), 5);
    std::size_t clientWidth = 0;
    for (std::size_t i = 0; i < shown; ++i) {
      clientWidth = std::max(clientWidth, characterCount(printable(byClient[i].name)));
    }
    out << "\nBy app\n";
    for (std::size_t i = 0; i < shown; ++i) {
      out << "  " << padded(printable(byClient[i].name), clientWidth) << "  " << byClient[i].count
          << "\n";
    }
  }
  return 0;
}

int runActivityCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // Every malformed form prints the usage lines to err and exits 2.
  auto usage = [&] {
    err << usageLines();
    return 2;
  };
  // "stats" takes no further words; anything after it is a usage error.
  if (args.size() == 1 && args[0] == "stats") return stats(appDataDirectory(), out);
  if (args.size() < 2 || args[0] != "audit") return usage();
  // "audit verify" with extra words falls through to the list check and then to usage.
  if (args[1] == "verify" && args.size() == 2) return auditVerify(appDataDirectory(), out);
  if (args[1] != "list") return usage();
  std::size_t limit = kDefaultAuditListLimit;
  // Accepts "--limit N" as two words and "--limit=N" as one; the 8 characters skipped are
  // "--limit=".
  if (args.size() == 4 && args[2] == "--limit") {
    auto value = readLimit(args[3]);
    if (!value) return usage();
    limit = *value;
  } else if (args.size() == 3 && args[2].starts_with("--limit=")) {
    auto value = readLimit(std::string_view(args[2]).substr(8));
    if (!value) return usage();
    limit = *value;
  } else if (args.size() != 2) {
    return usage();
  }
  return auditList(appDataDirectory(), limit, out);
}

}  // namespace zulmo
