/*
 * Covers ToolDate, which reads a date argument in one of two forms. A bare YYYY-MM-DD is taken as
 * the start of that day in the local zone. A date-time must carry Z or a numeric offset. Any other
 * text throws ToolDateError, which carries the text and a fixed hint. Tests that depend on the
 * local zone set it with test::TimeZoneGuard for their scope, so local midnight is computed in a
 * known zone.
 */
#include "mcpkit/core/tool_date.h"

#include "tests/support/env_guard.h"

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

// value() throws when the text does not parse, so only well-formed UTC texts are passed in.
TimePoint at(const char* utc) { return parseISO8601(utc).value(); }

TEST(ToolDateTest, IsDateOnlyNeedsTheExactShape) {
  struct Case {
    const char* text;
    bool dateOnly;
  };
  // The check is purely on the ten-character pattern of ASCII digits and dashes. Padding, slashes,
  // a fifth year digit, a letter or non-ASCII digits all fail it.
  const Case cases[] = {
      {"2026-09-01", true},
      {"0000-00-00", true},  // the shape only; the calendar is checked when reading
      {"2026-9-1", false},
      {"2026-09-01T00:00:00Z", false},
      {" 2026-09-01", false},
      {"2026-09-01 ", false},
      {"2026/09/01", false},
      {"20260-09-01", false},
      {"2026-09-0a", false},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA6-09-01", false},  // Arabic-Indic digits
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolDate::isDateOnly(c.text), c.dateOnly) << c.text;
}

TEST(ToolDateTest, DateOnlyIsLocalMidnight) {
  struct Case {
    const char* zone;
    const char* text;
    const char* utc;
  };
  // Berlin is UTC+2 in September and UTC+1 in January, so local midnight falls at 22:00 or 23:00
  // UTC on the day before. In New York the change comes at 2:00, so that day's midnight is still
  // at UTC-5.
  const Case cases[] = {
      {"Europe/Berlin", "2026-09-01", "2026-08-31T22:00:00Z"},
      {"Europe/Berlin", "2026-01-15", "2026-01-14T23:00:00Z"},
      {"UTC", "2026-09-01", "2026-09-01T00:00:00Z"},
      {"America/New_York", "2026-03-08",
       "2026-03-08T05:00:00Z"},  // the day clocks go forward at 2:00
      // Clocks went from 00:00 to 01:00: the day starts at the change.
      {"America/Sao_Paulo", "2018-11-04", "2018-11-04T03:00:00Z"},
      // Clocks went back from 01:00 to 00:00: the first of the two midnights.
      {"America/Havana", "2023-11-05", "2023-11-05T04:00:00Z"},
  };
  for (const auto& c : cases) {
    // The guard lives inside the loop, so each case reads its date under its own zone only.
    test::TimeZoneGuard zone(c.zone);
    EXPECT_EQ(iso8601(ToolDate::normalizedStart(c.text)), c.utc) << c.zone << " " << c.text;
  }
}

TEST(ToolDateTest, DateTimesWithAZoneAreRead) {
  test::TimeZoneGuard zone("Europe/Berlin");
  struct Case {
    const char* text;
    TimePoint expected;
  };
  // Fractions of any length are kept, and the offset is subtracted: 09:00 at -05:30 is 14:30 UTC.
  const Case cases[] = {
      {"2026-09-01T09:00:00Z", at("2026-09-01T09:00:00Z")},
      {"2026-09-01T09:00:00.250+02:00",
       at("2026-09-01T07:00:00Z") + std::chrono::milliseconds(250)},
      {"2026-09-01T09:00:00.5Z", at("2026-09-01T09:00:00Z") + std::chrono::milliseconds(500)},
      {"2026-09-01T09:00:00-05:30", at("2026-09-01T14:30:00Z")},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolDate::normalizedStart(c.text), c.expected) << c.text;
}

TEST(ToolDateTest, UnreadableTextsNameThemselves) {
  test::TimeZoneGuard zone("Europe/Berlin");
  // A date-time without a zone or without seconds is refused. So is a date the calendar does not
  // have, such as 30 February or month 13, even though it has the date-only shape.
  const char* texts[] = {
      "2026-09-01T09:00:00",  // no zone designator
      "tomorrow",
      " 2026-09-01",
      "2026-09-01 ",
      "2026-9-1",
      "2026-02-30",
      "2026-13-01",
      "2026-09-01T09:00Z",
      "",
  };
  for (const char* text : texts) {
    try {
      ToolDate::normalizedStart(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const ToolDateError& error) {
      // The error keeps the input exactly as given, untrimmed, and what() quotes that input inside
      // the fixed hint.
      EXPECT_EQ(error.text, text);
      EXPECT_EQ(std::string(error.what()),
                "Could not read \"" + std::string(text) +
                    "\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z.");
    }
  }
}

}  // namespace
}  // namespace zulmo
