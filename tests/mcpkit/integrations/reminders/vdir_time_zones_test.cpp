// Time zones in reminder files: the times of repeating reminders are written on the system zone's
// wall clock, so a series keeps its time of day across daylight-saving changes; zoned times of
// other programs are read right; and no zone or rule in a file can make a call expand without end.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "tests/mcpkit/integrations/reminders/ics_validator.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::contains;
using test::crlf;
using test::unfolded;

namespace fs = std::filesystem;
using test::at;

// A zone with daylight-saving time as Outlook writes it: a Windows name, rules from 1601.
const char* const kWindowsZone =
    "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\nBEGIN:STANDARD\nDTSTART:16011028T030000\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

// A zone that changes its offset every hour (or minute) since year 1: libical would expand it into
// millions of changes before converting a single time.
std::string churningZone(const std::string& tzid, const std::string& frequency) {
  return "BEGIN:VTIMEZONE\nTZID:" + tzid +
         "\nBEGIN:STANDARD\nDTSTART:00010101T000000\nRRULE:FREQ=" + frequency +
         "\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
}

class VdirTimeZonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "tasks");
    test::writeText(root_ / "tasks" / "displayname", "Tasks\n");
  }
  void TearDown() override {
    if (validate_) test::validateWrittenFiles(root_);
  }

  std::vector<fs::path> files() {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(root_ / "tasks")) {
      if (entry.path().extension() == ".ics") result.push_back(entry.path());
    }
    return result;
  }

  void clear() {
    for (const auto& file : files()) fs::remove(file);
  }

  void writeTodo(const std::string& properties, const std::string& zones = "") {
    test::writeText(file_, crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Test//EN\n" + zones +
                                "BEGIN:VTODO\nUID:t1\nDTSTAMP:20260101T000000Z\nSUMMARY:Task\n" +
                                properties + "END:VTODO\nEND:VCALENDAR\n"));
  }

  std::optional<ReminderItem> find(const std::string& id) {
    for (auto& item : backend_.reminders(std::nullopt, std::nullopt)) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }

  // The open reminder that is not `id`: the next occurrence of a completed series.
  std::optional<ReminderItem> nextOf(const std::string& id) {
    for (auto& item : backend_.reminders(std::nullopt, false)) {
      if (item.id != id) return item;
    }
    return std::nullopt;
  }

  bool validate_ = true;
  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Reminders";
  fs::path file_ = root_ / "tasks" / "t1.ics";
  VdirRemindersBackend backend_{root_, [] { return at("2026-03-01T10:00:00Z"); }};
};

ReminderEdits repeating(const char* due, ReminderFrequency frequency, bool allDay = false) {
  ReminderEdits edits;
  edits.title = "Water the plants";
  edits.dueDate = FieldEdit<TimePoint>::to(at(due));
  edits.allDay = allDay;
  edits.recurrence = FieldEdit<ReminderRecurrence>::to({frequency, 1});
  return edits;
}

TEST_F(VdirTimeZonesTest, ASeriesKeepsItsTimeOfDayAcrossDaylightSavingChanges) {
  struct Case {
    const char* name;
    ReminderEdits edits;
    std::vector<std::string> lines;      // in the file Zulmo wrote
    std::optional<TimePoint> nextDue;    // of the next occurrence once this one is done
    std::vector<std::string> nextLines;  // in the next occurrence's file
  };
  ReminderEdits withAlarm = repeating("2026-03-28T08:00:00Z", ReminderFrequency::daily);
  withAlarm.alarmDate = FieldEdit<TimePoint>::to(at("2026-03-28T07:30:00Z"));
  ReminderEdits once;
  once.title = "Once";
  once.dueDate = FieldEdit<TimePoint>::to(at("2026-03-28T08:00:00Z"));
  const Case cases[] = {
      {"daily into summer time",
       repeating("2026-03-28T08:00:00Z", ReminderFrequency::daily),
       {"DUE;TZID=Europe/Berlin:20260328T090000", "TZID:Europe/Berlin", "RRULE:FREQ=DAILY"},
       at("2026-03-29T07:00:00Z"),
       {"DUE;TZID=Europe/Berlin:20260329T090000", "TZID:Europe/Berlin"}},
      {"weekly into winter time",
       repeating("2026-10-20T07:00:00Z", ReminderFrequency::weekly),
       {"DUE;TZID=Europe/Berlin:20261020T090000"},
       at("2026-10-27T08:00:00Z"),
       {"DUE;TZID=Europe/Berlin:20261027T090000"}},
      {"an absolute alarm stays half an hour before",
       withAlarm,
       {"DUE;TZID=Europe/Berlin:20260328T090000", "TRIGGER;VALUE=DATE-TIME:20260328T073000Z"},
       at("2026-03-29T07:00:00Z"),
       {"TRIGGER;VALUE=DATE-TIME:20260329T063000Z"}},
      {"all-day dates carry no zone",
       repeating("2026-03-27T23:00:00Z", ReminderFrequency::daily, true),
       {"DUE;VALUE=DATE:20260328"},
       at("2026-03-28T23:00:00Z"),
       {"DUE;VALUE=DATE:20260329"}},
      {"a reminder that does not repeat stays in UTC",
       once,
       {"DUE:20260328T080000Z"},
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    const ReminderItem added = backend_.add(c.edits, "Tasks");
    ASSERT_EQ(files().size(), 1u);
    const std::string text = unfolded(test::readText(files().at(0)));
    for (const auto& line : c.lines) EXPECT_TRUE(contains(text, line + "\r\n")) << line << text;
    EXPECT_EQ(find(added.id)->dueDate, c.edits.dueDate.value());
    if (!c.nextDue) {
      EXPECT_FALSE(contains(text, "TZID"));
      continue;
    }
    backend_.complete(added.id);
    const auto next = nextOf(added.id);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->dueDate, c.nextDue);
    for (const auto& file : files()) {
      const std::string nextText = unfolded(test::readText(file));
      if (!contains(nextText, "UID:" + next->id + "\r\n")) continue;
      for (const auto& line : c.nextLines) {
        EXPECT_TRUE(contains(nextText, line + "\r\n")) << line << nextText;
      }
    }
  }
}

TEST_F(VdirTimeZonesTest, EditsWriteTheZoneOnlyWhereTheReminderRepeats) {
  // Starting to repeat puts UTC times on the wall clock; times with another program's zone stay.
  writeTodo("DUE:20260328T080000Z\nDTSTART:20260327T080000Z\n");
  ASSERT_TRUE(
      backend_
          .edit(
              "t1",
              [] {
                ReminderEdits edits;
                edits.recurrence = FieldEdit<ReminderRecurrence>::to({ReminderFrequency::daily, 1});
                return edits;
              }())
          .dueDate == at("2026-03-28T08:00:00Z"));
  std::string text = unfolded(test::readText(file_));
  EXPECT_TRUE(contains(text, "DUE;TZID=Europe/Berlin:20260328T090000\r\n")) << text;
  EXPECT_TRUE(contains(text, "DTSTART;TZID=Europe/Berlin:20260327T090000\r\n")) << text;
  EXPECT_TRUE(contains(text, "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n")) << text;

  writeTodo("DUE;TZID=America/New_York:20260328T090000\nRRULE:FREQ=DAILY\n");
  ReminderEdits title;
  title.title = "Renamed";
  backend_.edit("t1", title);
  text = unfolded(test::readText(file_));
  EXPECT_TRUE(contains(text, "DUE;TZID=America/New_York:20260328T090000\r\n")) << text;

  // A due date set on a series is written in the system zone, beside it a zone of its own.
  ReminderEdits due;
  due.dueDate = FieldEdit<TimePoint>::to(at("2026-07-01T10:00:00Z"));
  backend_.edit("t1", due);
  text = unfolded(test::readText(file_));
  EXPECT_TRUE(contains(text, "DUE;TZID=Europe/Berlin:20260701T120000\r\n")) << text;
  EXPECT_EQ(find("t1")->dueDate, at("2026-07-01T10:00:00Z"));
}

TEST_F(VdirTimeZonesTest, TheSystemZoneComesFromTZOrElseTimesStayUTC) {
  struct Case {
    const char* tz;
    const char* due;  // the line written for 2026-03-28T08:00:00Z
  };
  const Case cases[] = {
      {"America/New_York", "DUE;TZID=America/New_York:20260328T040000"},
      {":America/New_York", "DUE;TZID=America/New_York:20260328T040000"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "DUE;TZID=Asia/Tokyo:20260328T170000"},
      {"UTC", "DUE:20260328T080000Z"},
      {"", "DUE:20260328T080000Z"},
      {"Nowhere/Atlantis", "DUE:20260328T080000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    clear();
    test::TimeZoneGuard zone(c.tz);
    const ReminderItem added =
        backend_.add(repeating("2026-03-28T08:00:00Z", ReminderFrequency::daily), "Tasks");
    const std::string text = unfolded(test::readText(files().at(0)));
    EXPECT_TRUE(contains(text, std::string(c.due) + "\r\n")) << text;
    EXPECT_EQ(find(added.id)->dueDate, at("2026-03-28T08:00:00Z"));
  }
}

TEST_F(VdirTimeZonesTest, ZonedTimesOfOtherProgramsAreReadInTheirZone) {
  struct Case {
    const char* name;
    std::string properties;
    std::string zones;
    TimePoint due;
  };
  const Case cases[] = {
      {"Outlook zone in winter", "DUE;TZID=W. Europe Standard Time:20260120T090000\n", kWindowsZone,
       at("2026-01-20T08:00:00Z")},
      {"Outlook zone in summer", "DUE;TZID=W. Europe Standard Time:20260720T090000\n", kWindowsZone,
       at("2026-07-20T07:00:00Z")},
      {"a known zone without a VTIMEZONE", "DUE;TZID=Australia/Sydney:20260720T090000\n", "",
       at("2026-07-19T23:00:00Z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTodo(c.properties, c.zones);
    EXPECT_EQ(find("t1")->dueDate, c.due);
  }
}

TEST_F(VdirTimeZonesTest, NoZoneOrRuleInAFileExpandsWithoutEnd) {
  struct Case {
    const char* name;
    std::string properties;
    std::string zones;
    std::optional<TimePoint> due;  // as read
    bool continues;                // completing it leaves a next occurrence
  };
  const Case cases[] = {
      // A zone that cannot be expanded quickly is read by its name, else as the local wall clock.
      {"hourly zone with a known name", "DUE;TZID=Europe/Berlin:20260720T090000\n",
       churningZone("Europe/Berlin", "HOURLY"), at("2026-07-20T07:00:00Z"), false},
      {"minutely zone of its own", "DUE;TZID=Churn:20260720T090000\n",
       churningZone("Churn", "MINUTELY"), at("2026-07-20T07:00:00Z"), false},
      {"a zone with daily rules", "DUE;TZID=Churn:20260720T090000\nRRULE:FREQ=DAILY\n",
       churningZone("Churn",
                    "YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=1,2,3,4,5,6,7,"
                    "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28"),
       at("2026-07-20T07:00:00Z"), true},
      // A rule whose parts never meet again ends with this occurrence.
      {"secondly rule that never matches",
       "DUE:20260720T090000Z\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\n", "",
       at("2026-07-20T09:00:00Z"), false},
      {"daily rule that never matches",
       "DUE:20260720T090000Z\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=31;COUNT=5\n", "",
       at("2026-07-20T09:00:00Z"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    writeTodo(c.properties, c.zones);
    EXPECT_EQ(find("t1")->dueDate, c.due);
    EXPECT_TRUE(backend_.complete("t1").isCompleted);
    EXPECT_EQ(nextOf("t1").has_value(), c.continues);
  }
}

TEST_F(VdirTimeZonesTest, ATZIDIsNeverOpenedAsAPath) {
  // libical reads <zoneinfo>/<TZID> for a TZID without a VTIMEZONE: a FIFO there would block the
  // call for good, and any other file would be read as zone data.
  validate_ = false;  // the files keep a TZID without a VTIMEZONE, as the other program wrote it
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string up = "../../../../../../../.." + fifo.string();
  for (const std::string& tzid : {up, "/freeassociation.sourceforge.net/" + up, "Europe/" + up,
                                  std::string("Europe/Berlin/")}) {
    SCOPED_TRACE(tzid);
    clear();
    writeTodo("DUE;TZID=" + tzid + ":20260720T090000\nRRULE:FREQ=DAILY\n");
    // Read as the local wall clock, like any TZID no zone answers to.
    EXPECT_EQ(find("t1")->dueDate, at("2026-07-20T07:00:00Z"));
    EXPECT_TRUE(backend_.complete("t1").isCompleted);
    EXPECT_EQ(nextOf("t1")->dueDate, at("2026-07-21T07:00:00Z"));
  }
}

}  // namespace
}  // namespace zulmo
