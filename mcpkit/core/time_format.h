#pragma once
// Date-times and their ISO 8601 text forms.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

using SystemClock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<SystemClock, std::chrono::microseconds>;
// An injectable clock: production passes systemNow, tests a fixed or stepping function.
using NowFunction = std::function<TimePoint()>;
TimePoint systemNow();

// "2026-01-05T08:30:00Z": UTC, whole seconds (a fraction is dropped toward the past).
std::string iso8601(TimePoint time);
// An ISO 8601 internet date-time: date, "T", hh:mm:ss, optional fraction, "Z" or a signed offset.
std::optional<TimePoint> parseISO8601(std::string_view text);

// The first instant of the local calendar day "YYYY-MM-DD" (decimal digits) in the current time
// zone; nothing when the text names no calendar day (2026-02-30 included). A day whose midnight a
// clock change skips starts at the change; of a repeated midnight the first counts. Reads the
// process's time zone (TZ as tzset reads it).
std::optional<TimePoint> startOfLocalDay(std::string_view dayKey);

// Seconds since 2001-01-01T00:00:00Z, the reference date of the stores' time numbers.
inline constexpr std::chrono::seconds kReferenceDateOffset{978307200};
double secondsSinceReferenceDate(TimePoint time);
TimePoint fromSecondsSinceReferenceDate(double seconds);

}  // namespace zulmo
