#pragma once
// Command-line views of the activity record and the usage statistics for headless users:
//   zulmo audit verify            the chain verdict, in the Activity pane's words; exit 1 when
//   tampered zulmo audit list [--limit N]  the newest entries (20 unless N is given) zulmo stats
//   totals, busiest day, top tools, the last 30 days as a bar chart
// They only read "audit.jsonl" and "usage.json" and write nothing, so they are safe to run while
// the server is running. Texts from the files are made safe for a terminal (control characters
// are shown as "?").

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

inline constexpr std::size_t kDefaultAuditListLimit = 20;

// "Verified · {n} entries, none changed" (exit 0) or "Tampered after entry {n}" (exit 1).
int auditVerify(const std::filesystem::path& dataFolder, std::ostream& out);
// Newest first: seq, local time, client, tool, whether undo is possible, and the arguments or the
// failure. Exit 0, or 1 when the chain is broken (the verdict is printed above the list). A limit
// of 0 prints the verdict alone, an empty record "Nothing Yet".
int auditList(const std::filesystem::path& dataFolder, std::size_t limit, std::ostream& out);
// Exit 0.
int stats(const std::filesystem::path& dataFolder, std::ostream& out, TimePoint now = systemNow());

// `args` are the words after the program name: "audit verify", "audit list [--limit N]" or
// "stats". Uses the app folder (appDataDirectory()). Bad arguments print a usage line to `err`
// and give 2.
int runActivityCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace zulmo
