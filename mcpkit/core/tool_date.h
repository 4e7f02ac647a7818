#pragma once
// ToolDate: reads the date arguments of tools, a bare calendar date or an ISO 8601 date-time.

#include <exception>
#include <string>
#include <string_view>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// what(): "Could not read \"{text}\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z."
class ToolDateError : public std::exception {
 public:
  explicit ToolDateError(std::string unreadable);
  const char* what() const noexcept override { return message_.c_str(); }

  std::string text;

 private:
  std::string message_;
};

class ToolDate {
 public:
  // True when the whole text is four decimal digits, "-", two digits, "-", two digits.
  static bool isDateOnly(std::string_view text);

  // A bare date gives the start of that day in the machine's current time zone (TZ as tzset reads
  // it); a day whose midnight is skipped by a clock change starts at the first instant it has.
  // Anything else must be an ISO 8601 internet date-time with a zone designator, with or without a
  // fraction. The text is used as given: surrounding spaces make it unreadable. A bare date that
  // names no calendar day (2026-02-30) is unreadable too.
  // Throws ToolDateError. Reads the process's time zone, so it is not safe against a concurrent
  // setenv("TZ").
  static TimePoint normalizedStart(std::string_view text);
};

}  // namespace zulmo
