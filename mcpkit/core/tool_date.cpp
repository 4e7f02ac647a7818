/*
 * Reads a tool's date argument into a TimePoint, taking a bare date as local midnight and anything
 * else as an ISO 8601 date-time, and throws ToolDateError carrying the text when it fails.
 */
#include "mcpkit/core/tool_date.h"

namespace zulmo {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ToolDateError::ToolDateError(std::string unreadable)
    : text(std::move(unreadable)),
      message_("Could not read \"" + text +
               "\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z.") {}

bool ToolDate::isDateOnly(std::string_view text) {
  // The length and dash checks come first, so the digit indices below stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

TimePoint ToolDate::normalizedStart(std::string_view text) {
  if (isDateOnly(text)) {
    if (const auto start = startOfLocalDay(text)) return *start;
    throw ToolDateError(std::string(text));
  }
  // One reader takes the date-time with or without a fraction.
  if (const auto time = parseISO8601(text)) return *time;
  throw ToolDateError(std::string(text));
}

}  // namespace zulmo
