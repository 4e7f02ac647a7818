/*
 * Exercises the vdir reminders backend directly against a temporary root, where each subfolder is
 * a list titled by its displayname file and each .ics file in it holds VTODO reminders. The
 * fixture fixes the zone to Europe/Berlin and the backend's clock to kNow, so local days, offsets
 * and stamps in the expected values are fixed. Tests write calendars as LF text, which writeFile
 * turns into CRLF, then call the backend. They check both the returned ReminderItem and the file,
 * which fileText unfolds so whole property lines can be searched. read and ids go through
 * reminders(), the same path any caller takes, and TearDown checks the files left under the root.
 */
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// The fixed time, written on disk as 20260501T100000Z wherever the backend stamps a property.
constexpr const char* kNow = "2026-05-01T10:00:00Z";

// Lines written with LF in the tests, CRLF on disk as iCalendar wants.
std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Test//EN\n" + body + "END:VCALENDAR\n";
}

std::string vtodo(const std::string& uid, const std::string& properties) {
  // Every VTODO gets the same fixed DTSTAMP, so only a write by the backend can change it to kNow.
  return "BEGIN:VTODO\nUID:" + uid + "\nDTSTAMP:20260101T000000Z\n" + properties + "END:VTODO\n";
}

class VdirBackendTest : public ::testing::Test {
 protected:
  void TearDown() override { test::validateWrittenFiles(root_); }

  test::TimeZoneGuard zone_{"Europe/Berlin"};
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "Reminders";
  // This clock always returns kNow. Tests that need a later time build a second backend on the
  // same root.
  std::shared_ptr<VdirRemindersBackend> backend_ =
      std::make_shared<VdirRemindersBackend>(root_, [] { return at(kNow); });

  // With no title, no displayname file is written, and the backend falls back to the folder name.
  fs::path makeList(const std::string& folder, const std::optional<std::string>& title) {
    fs::create_directories(root_ / folder);
    if (title) test::writeText(root_ / folder / "displayname", *title + "\n");
    return root_ / folder;
  }

  fs::path writeFile(const std::string& folder, const std::string& name, const std::string& text) {
    const fs::path path = root_ / folder / name;
    test::writeText(path, crlf(text));
    return path;
  }

  // Unfolding joins lines the writer split at CRLF plus a space, so a long property can be found
  // as one line.
  std::string fileText(const fs::path& path) { return unfolded(test::readText(path)); }

  // Looks the id up through the full listing. A missing id fails the test and returns a default
  // item.
  ReminderItem read(const std::string& id) {
    for (auto& item : backend_->reminders(std::nullopt, std::nullopt)) {
      if (item.id == id) return item;
    }
    ADD_FAILURE() << "no reminder " << id;
    return {};
  }

  // Collects ids through the same two optional filters reminders() takes: a list name and a done
  // state.
  std::set<std::string> ids(const std::optional<std::string>& list = std::nullopt,
                            std::optional<bool> completed = std::nullopt) {
    std::set<std::string> result;
    for (const auto& item : backend_->reminders(list, completed)) result.insert(item.id);
    return result;
  }

  // The .ics files of a list folder.
  std::vector<fs::path> files(const std::string& folder) {
    std::vector<fs::path> result;
    // Only the top level of the folder, and only names ending in .ics.
    for (const auto& entry : fs::directory_iterator(root_ / folder)) {
      if (entry.path().extension() == ".ics") result.push_back(entry.path());
    }
    return result;
  }
};

// Returns what() of the exception the action throws, or an empty string when nothing is thrown, so
// comparing with an expected message also asserts that it threw.
template <class F>
std::string errorText(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// ---- permission -----------------------------------------------------------------------------

TEST_F(VdirBackendTest, MissingRootIsNotRequestedUntilAccessCreatesIt) {
  // A missing root is not an error yet: nothing is created until access is requested.
  EXPECT_EQ(backend_->permissionState(), PermissionState::notRequested);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(backend_->requestAccess(), PermissionState::granted);
  // The new root gets mode 0700, owner only.
  EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);
  // requestAccess also creates the default list: folder reminders, titled Reminders.
  EXPECT_EQ(backend_->lists(), (std::vector<ReminderList>{{"reminders", "Reminders"}}));
  // Asking again changes nothing.
  EXPECT_EQ(backend_->requestAccess(), PermissionState::granted);
  EXPECT_EQ(backend_->lists().size(), 1u);
}

TEST_F(VdirBackendTest, FirstUseSetsUpTheRootLikeAPermissionPrompt) {
  // add without an earlier requestAccess creates the root and the Reminders list by itself, and
  // the state is granted afterward.
  const ReminderItem item = backend_->add(
      [] {
        ReminderEdits edits;
        edits.title = "First";
        return edits;
      }(),
      std::nullopt);
  EXPECT_EQ(item.list, "Reminders");
  EXPECT_EQ(backend_->permissionState(), PermissionState::granted);
}

TEST_F(VdirBackendTest, RootThatCannotBeUsedIsDenied) {
  // The root path exists but is a regular file.
  test::writeText(root_, "not a folder");
  EXPECT_EQ(backend_->permissionState(), PermissionState::denied);
  EXPECT_EQ(backend_->requestAccess(), PermissionState::denied);
  // Once access is denied, reads and writes both throw accessDenied.
  EXPECT_EQ(errorText([&] { backend_->lists(); }), RemindersError::accessDenied().what());
  EXPECT_EQ(errorText([&] { backend_->complete("x"); }), RemindersError::accessDenied().what());

  // A root that cannot be created at all (its parent is a file) stays unusable.
  VdirRemindersBackend nested(root_ / "below", [] { return at(kNow); });
  EXPECT_EQ(nested.permissionState(), PermissionState::denied);
  EXPECT_EQ(errorText([&] { nested.reminders(std::nullopt, std::nullopt); }),
            RemindersError::accessDenied().what());
}

TEST_F(VdirBackendTest, UnreadableRootIsDenied) {
  // Root ignores mode bits, so the denied case cannot be produced.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  makeList("a", "A");
  // r-x with no write bit: the root can be read but not changed, and that alone counts as denied.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(backend_->permissionState(), PermissionState::denied);
  fs::permissions(root_, fs::perms::owner_all);
  EXPECT_EQ(backend_->permissionState(), PermissionState::granted);
}

// ---- lists ----------------------------------------------------------------------------------

TEST_F(VdirBackendTest, ListsAreFoldersTitledByTheirDisplayname) {
  makeList("b-work", "Work");
  makeList("a-home", std::nullopt);
  makeList("c-blank", "  \n");
  makeList("d-accents", "Éphémère");
  makeList(".hidden", "Hidden");
  test::writeText(root_ / "stray.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  // Lists are sorted by folder name, not by title. A dot folder and a stray file in the root are
  // not lists, and a blank displayname falls back to the folder name just as a missing one does.
  EXPECT_EQ(backend_->lists(), (std::vector<ReminderList>{{"a-home", "a-home"},
                                                          {"b-work", "Work"},
                                                          {"c-blank", "c-blank"},
                                                          {"d-accents", "Éphémère"}}));
}

TEST_F(VdirBackendTest, ListNamesAreLookedUpAmongTheListsOnDisk) {
  makeList("b-work", "Work");
  makeList("a-home", std::nullopt);
  makeList("d-accents", "Éphémère");
  writeFile("b-work", "w.ics", calendar(vtodo("w", "SUMMARY:work item\n")));
  writeFile("a-home", "h.ics", calendar(vtodo("h", "SUMMARY:home item\n")));
  writeFile("d-accents", "e.ics", calendar(vtodo("e", "SUMMARY:accent item\n")));
  // Outside the root, where a path built from the name would lead.
  test::writeText(dir_.path() / "outside" / "o.ics", crlf(calendar(vtodo("o", ""))));

  // Titles match in any case, non-ASCII letters included: éPHÉMÈRE finds Éphémère. Folder names
  // match only exactly. A-HOME matches because a-home's title is its folder name, while B-WORK
  // fails because b-work is titled Work.
  const struct {
    const char* name;
    std::set<std::string> ids;
  } found[] = {
      {"Work", {"w"}},     {"work", {"w"}},   {"WORK", {"w"}}, {"b-work", {"w"}},
      {"a-home", {"h"}},   {"A-HOME", {"h"}},  // no displayname: the title is the folder name
      {"éPHÉMÈRE", {"e"}},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(std::string(c.name)), c.ids);
  }
  // Empty, partial, path-like and trailing-slash names are unknown lists for both reading and
  // adding, and the error quotes the name as it was given.
  for (const char* name : {"", "B-WORK", "Wor", "../outside", "b-work/", "./b-work", "/", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorText([&] { backend_->reminders(std::string(name), std::nullopt); }),
              RemindersError::listNotFound(name).what());
    ReminderEdits edits;
    edits.title = "x";
    EXPECT_EQ(errorText([&] { backend_->add(edits, std::string(name)); }),
              RemindersError::listNotFound(name).what());
  }
}

// ---- reading --------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string properties;
  std::function<void(ReminderItem&)> expect;  // fills in what differs from a bare reminder
};

TEST_F(VdirBackendTest, ReadsEachFieldFromItsProperty) {
  makeList("l", "List");
  // Priorities 1 to 4 read as high, 5 as medium and 6 to 9 as low. 0 and anything outside 1 to 9
  // read as none.
  const ReadCase cases[] = {
      {"bare", "", [](auto&) {}},
      {"texts",
       "SUMMARY:Buy milk\\, "
       "eggs\nDESCRIPTION:two\\nlines\nLOCATION:Shop\nURL:https://example.com/a?b=c\n",
       [](auto& r) {
         // The escaped comma and the escaped newline in the file come back as plain characters.
         r.title = "Buy milk, eggs";
         r.notes = "two\nlines";
         r.location = "Shop";
         r.url = "https://example.com/a?b=c";
       }},
      {"priority 1", "PRIORITY:1\n", [](auto& r) { r.priority = ReminderPriority::high; }},
      {"priority 3", "PRIORITY:3\n", [](auto& r) { r.priority = ReminderPriority::high; }},
      {"priority 4", "PRIORITY:4\n", [](auto& r) { r.priority = ReminderPriority::high; }},
      {"priority 5", "PRIORITY:5\n", [](auto& r) { r.priority = ReminderPriority::medium; }},
      {"priority 6", "PRIORITY:6\n", [](auto& r) { r.priority = ReminderPriority::low; }},
      {"priority 7", "PRIORITY:7\n", [](auto& r) { r.priority = ReminderPriority::low; }},
      {"priority 9", "PRIORITY:9\n", [](auto& r) { r.priority = ReminderPriority::low; }},
      {"priority 0", "PRIORITY:0\n", [](auto&) {}},
      {"priority 12", "PRIORITY:12\n", [](auto&) {}},
      {"priority -1", "PRIORITY:-1\n", [](auto&) {}},
      {"all-day due is local midnight", "DUE;VALUE=DATE:20260901\n",
       [](auto& r) {
         // Berlin is UTC+2 on 1 September, so the date's local midnight is 22:00 UTC the day
         // before.
         r.dueDate = at("2026-08-31T22:00:00Z");
         r.allDay = true;
       }},
      {"all-day due in winter", "DUE;VALUE=DATE:20261201\n",
       [](auto& r) {
         // On 1 December Berlin is UTC+1, so local midnight is 23:00 UTC.
         r.dueDate = at("2026-11-30T23:00:00Z");
         r.allDay = true;
       }},
      {"UTC due", "DUE:20260901T090000Z\n",
       [](auto& r) { r.dueDate = at("2026-09-01T09:00:00Z"); }},
      {"zoned due", "DUE;TZID=America/New_York:20260901T090000\n",
       [](auto& r) { r.dueDate = at("2026-09-01T13:00:00Z"); }},
      {"floating due is local", "DUE:20260901T090000\n",
       [](auto& r) { r.dueDate = at("2026-09-01T07:00:00Z"); }},
      {"due in the file's own VTIMEZONE", "DUE;TZID=Custom/Plus3:20260901T090000\n",
       [](auto& r) { r.dueDate = at("2026-09-01T06:00:00Z"); }},
      {"start date", "DTSTART:20260830T080000Z\n",
       [](auto& r) { r.startDate = at("2026-08-30T08:00:00Z"); }},
      {"relative alarm before the due date",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;RELATED=END:-"
       "PT15M\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // RELATED=END counts from the due date. A negative trigger means minutes before it.
         r.alarmMinutesBefore = 15;
       }},
      {"relative alarm in hours",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER;RELATED=END:-PT1H30M\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // One hour thirty minutes is 90 minutes.
         r.alarmMinutesBefore = 90;
       }},
      {"relative alarm after the due date",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER;RELATED=END:PT10M\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // A positive trigger fires after the due date and reads as negative minutes.
         r.alarmMinutesBefore = -10;
       }},
      {"part minutes are cut toward zero",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER;RELATED=END:-PT90S\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // 90 seconds is 1.5 minutes, stored as 1.
         r.alarmMinutesBefore = 1;
       }},
      {"absolute alarm",
       "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20260901T080000Z\nEND:VALARM\n",
       [](auto& r) { r.alarmDate = at("2026-09-01T08:00:00Z"); }},
      {"alarm relative to the start is a time",
       "DTSTART:20260830T080000Z\nDUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER:-PT15M\nEND:VALARM\n",
       [](auto& r) {
         r.startDate = at("2026-08-30T08:00:00Z");
         r.dueDate = at("2026-09-01T09:00:00Z");
         // A trigger with no RELATED counts from DTSTART and reads as a fixed time: 08:00 minus 15
         // minutes is 07:45.
         r.alarmDate = at("2026-08-30T07:45:00Z");
       }},
      {"alarm relative to a missing start counts from the due date",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER:-PT15M\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // With no DTSTART, the same trigger counts from DUE and reads as minutes.
         r.alarmMinutesBefore = 15;
       }},
      {"an alarm relative to no date at all is no alarm",
       "BEGIN:VALARM\nTRIGGER;RELATED=END:-PT15M\nEND:VALARM\n", [](auto&) {}},
      {"an alarm too far from its start to name a date is no alarm",
       "DTSTART:20260830T080000Z\nBEGIN:VALARM\nTRIGGER:-P99999999W\nEND:VALARM\n",
       [](auto& r) { r.startDate = at("2026-08-30T08:00:00Z"); }},
      {"an alarm too far from its due date is no alarm",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER;RELATED=END:P99999999W\nEND:VALARM\n",
       [](auto& r) { r.dueDate = at("2026-09-01T09:00:00Z"); }},
      {"only the first alarm counts",
       "DUE:20260901T090000Z\nBEGIN:VALARM\nTRIGGER;RELATED=END:-PT5M\nEND:VALARM\n"
       "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20260901T080000Z\nEND:VALARM\n",
       [](auto& r) {
         r.dueDate = at("2026-09-01T09:00:00Z");
         // The first VALARM wins, and the absolute second one is not read.
         r.alarmMinutesBefore = 5;
       }},
      {"weekly every 2", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO\n",
       [](auto& r) { r.recurrence = ReminderRecurrence(ReminderFrequency::weekly, 2); }},
      {"daily", "RRULE:FREQ=DAILY\n",
       [](auto& r) { r.recurrence = ReminderRecurrence(ReminderFrequency::daily, 1); }},
      {"yearly then monthly: the first rule", "RRULE:FREQ=YEARLY\nRRULE:FREQ=MONTHLY\n",
       [](auto& r) { r.recurrence = ReminderRecurrence(ReminderFrequency::yearly, 1); }},
      {"hourly has no frequency here", "RRULE:FREQ=HOURLY\n", [](auto&) {}},
      {"done", "STATUS:COMPLETED\nCOMPLETED:20260502T080000Z\n",
       [](auto& r) {
         // Either STATUS:COMPLETED or a COMPLETED date marks the reminder done. IN-PROCESS does
         // not.
         r.isCompleted = true;
         r.completionDate = at("2026-05-02T08:00:00Z");
       }},
      {"done by status alone", "STATUS:COMPLETED\n", [](auto& r) { r.isCompleted = true; }},
      {"done by date alone", "COMPLETED:20260502T080000Z\n",
       [](auto& r) {
         r.isCompleted = true;
         r.completionDate = at("2026-05-02T08:00:00Z");
       }},
      {"in process", "STATUS:IN-PROCESS\n", [](auto&) {}},
  };
  // A fixed +03:00 zone defined only inside the file, so 09:00 in it reads as 06:00 UTC. A
  // floating 09:00 reads as Berlin local (07:00 UTC), and 09:00 New York summer time as 13:00 UTC.
  const std::string customZone =
      "BEGIN:VTIMEZONE\nTZID:Custom/Plus3\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
      "TZOFFSETFROM:+0300\nTZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
  // Each case rewrites case.ics and removes it afterwards, so read sees only that case. The RRULE
  // cases show that reading keeps frequency and interval, drops BYDAY, takes the first rule and
  // gives HOURLY no recurrence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file =
        writeFile("l", "case.ics", calendar(customZone + vtodo("case-id", c.properties)));
    // Fields a case does not touch keep ReminderItem's default values.
    ReminderItem expected;
    expected.id = "case-id";
    expected.list = "List";
    c.expect(expected);
    EXPECT_EQ(read("case-id"), expected);
    fs::remove(file);
  }
}

TEST_F(VdirBackendTest, FilesThatAreNotPlainRemindersAreReadSensiblyOrSkipped) {
  makeList("l", "List");
  writeFile("l", "plain.ics", calendar(vtodo("plain", "SUMMARY:plain\n")));
  writeFile("l", "garbage.ics", "this is not iCalendar\n");
  writeFile("l", "empty.ics", "");
  writeFile("l", "truncated.ics", "BEGIN:VCALENDAR\nBEGIN:VTO");
  writeFile("l", "notes.txt", calendar(vtodo("txt", "")));
  writeFile("l", ".hidden.ics", calendar(vtodo("hidden", "")));
  writeFile("l", "event.ics",
            calendar("BEGIN:VEVENT\nUID:event\nDTSTART:20260901T090000Z\nEND:VEVENT\n"));
  writeFile("l", "no-uid.ics", calendar("BEGIN:VTODO\nSUMMARY:who am I\nEND:VTODO\n"));
  writeFile("l", "two.ics", calendar(vtodo("first", "") + vtodo("second", "")));
  writeFile("l", "bare.ics", vtodo("bare", "SUMMARY:no calendar around me\n"));
  // An override on its own, with or without a calendar around it, is no reminder.
  writeFile("l", "bare-override.ics", vtodo("lone", "RECURRENCE-ID:20260902T090000Z\n"));
  writeFile("l", "lone-override.ics", calendar(vtodo("lone2", "RECURRENCE-ID:20260902T090000Z\n")));
  writeFile("l", "double.ics", calendar(vtodo("double-a", "")) + calendar(vtodo("double-b", "")));
  writeFile("l", "override.ics",
            calendar(vtodo("series", "RRULE:FREQ=DAILY\nDUE:20260901T090000Z\n") +
                     vtodo("series", "RECURRENCE-ID:20260902T090000Z\nSUMMARY:moved\n")));
  // A directory with a calendar-like name is skipped.
  fs::create_directories(root_ / "l" / "folder.ics");

  // Only VTODOs with a UID, in regular .ics files whose names do not start with a dot, become
  // reminders. A file holding only RECURRENCE-ID overrides gives none, while two calendars in one
  // file give both of their reminders.
  EXPECT_EQ(ids(), (std::set<std::string>{"plain", "first", "second", "bare", "double-a",
                                          "double-b", "series"}));
  EXPECT_EQ(read("bare").title, "no calendar around me");
  EXPECT_FALSE(read("series").title.size());  // the master, not the moved occurrence
}

TEST_F(VdirBackendTest, FiltersByDoneState) {
  makeList("l", "List");
  writeFile("l", "a.ics", calendar(vtodo("open", "")));
  writeFile("l", "b.ics", calendar(vtodo("done", "STATUS:COMPLETED\n")));
  EXPECT_EQ(ids(std::nullopt, false), std::set<std::string>{"open"});
  EXPECT_EQ(ids(std::nullopt, true), std::set<std::string>{"done"});
  EXPECT_EQ(ids(), (std::set<std::string>{"open", "done"}));
}

// ---- adding ---------------------------------------------------------------------------------

TEST_F(VdirBackendTest, AddWritesOneNewFileNamedFromAFreshId) {
  makeList("l", "List");
  ReminderEdits edits;
  // A title that looks like a path does not affect where the file goes, because the file name
  // comes from the new id.
  edits.title = "../../escape";
  const ReminderItem item = backend_->add(edits, std::string("List"));
  const auto written = files("l");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename(), item.id + ".ics");
  EXPECT_EQ(item.id.size(), 36u);
  // The new file gets mode 0600.
  EXPECT_EQ(fs::status(written[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string text = fileText(written[0]);
  // Every stamp equals kNow, and a new reminder starts as NEEDS-ACTION under the backend's own
  // PRODID.
  for (const std::string& line :
       std::vector<std::string>{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Zulmo//Zulmo 0.1//EN",
                                "BEGIN:VTODO", "UID:" + item.id, "SUMMARY:../../escape",
                                "STATUS:NEEDS-ACTION", "DTSTAMP:20260501T100000Z",
                                "CREATED:20260501T100000Z", "LAST-MODIFIED:20260501T100000Z"}) {
    EXPECT_TRUE(contains(text, line + "\r\n")) << line;
  }
  EXPECT_EQ(read(item.id), item);
  // A second add with the same edits gets a different id.
  EXPECT_NE(backend_->add(edits, std::string("List")).id, item.id);
}

TEST_F(VdirBackendTest, AddWithoutAListUsesTheRemindersListElseTheFirst) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lists;
    const char* expectedTitle;
  } cases[] = {
      {"titled Reminders", {{"a", "Alpha"}, {"b", "Reminders"}}, "Reminders"},
      {"else the first by folder", {{"z", "Zeta"}, {"a", "Alpha"}}, "Alpha"},
      {"none: a new Reminders list", {}, "Reminders"},
  };
  // Each case starts from an empty root. A list titled Reminders wins wherever it sorts. Without
  // one, the first folder by name is used (a, Alpha, although z was created first). With no list
  // at all, a Reminders list is created.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [folder, title] : c.lists) makeList(folder, title);
    ReminderEdits edits;
    edits.title = "t";
    EXPECT_EQ(backend_->add(edits, std::nullopt).list, c.expectedTitle);
  }
}

// Sets every editable field at once. The notes carry a comma, quotes, a semicolon and a newline,
// which writing must escape and reading must undo.
ReminderEdits everything() {
  ReminderEdits edits;
  edits.title = "Pay rent";
  edits.notes = FieldEdit<std::string>::to("Bank, then \"landlord\";\nsecond line");
  edits.url = FieldEdit<std::string>::to("https://bank.example/pay?x=1&y=%20");
  edits.location = FieldEdit<std::string>::to("Home");
  edits.dueDate = FieldEdit<TimePoint>::to(at("2026-09-01T09:00:00Z"));
  edits.startDate = FieldEdit<TimePoint>::to(at("2026-08-30T08:00:00Z"));
  edits.priority = ReminderPriority::medium;
  edits.alarmMinutesBefore = FieldEdit<std::int64_t>::to(30);
  edits.recurrence = FieldEdit<ReminderRecurrence>::to({ReminderFrequency::monthly, 2});
  return edits;
}

TEST_F(VdirBackendTest, AddStoresEveryFieldAndReadsItBack) {
  makeList("l", "List");
  const ReminderItem item = backend_->add(everything(), std::nullopt);
  EXPECT_EQ(item.title, "Pay rent");
  EXPECT_EQ(item.notes, "Bank, then \"landlord\";\nsecond line");
  EXPECT_EQ(item.url, "https://bank.example/pay?x=1&y=%20");
  EXPECT_EQ(item.location, "Home");
  // Timed, not all-day, because the due date was given with a time.
  EXPECT_EQ(item.dueDate, at("2026-09-01T09:00:00Z"));
  EXPECT_FALSE(item.allDay);
  EXPECT_EQ(item.startDate, at("2026-08-30T08:00:00Z"));
  EXPECT_EQ(item.priority, ReminderPriority::medium);
  EXPECT_EQ(item.alarmMinutesBefore, 30);
  // Only minutes were set, and the absolute alarm date stays empty.
  EXPECT_EQ(item.alarmDate, std::nullopt);
  EXPECT_EQ(item.recurrence, ReminderRecurrence(ReminderFrequency::monthly, 2));
  EXPECT_FALSE(item.isCompleted);
  EXPECT_EQ(read(item.id), item);

  const std::string text = fileText(files("l").at(0));
  // 09:00 UTC is 11:00 in Berlin summer time and 08:00 UTC is 10:00, so times are written as
  // Berlin local with a VTIMEZONE. medium is PRIORITY:5, and the alarm is 30 minutes before the
  // due date.
  for (const char* line :
       {"DUE;TZID=Europe/Berlin:20260901T110000", "DTSTART;TZID=Europe/Berlin:20260830T100000",
        "TZID:Europe/Berlin", "PRIORITY:5", "TRIGGER;RELATED=END:-PT30M", "ACTION:DISPLAY",
        "RRULE:FREQ=MONTHLY;INTERVAL=2"}) {
    EXPECT_TRUE(contains(text, std::string(line) + "\r\n")) << line;
  }
}

TEST_F(VdirBackendTest, PrioritiesAreWrittenOnTheSameScale) {
  makeList("l", "List");
  const struct {
    ReminderPriority priority;
    const char* line;
  } cases[] = {{ReminderPriority::high, "PRIORITY:1"},
               {ReminderPriority::medium, "PRIORITY:5"},
               {ReminderPriority::low, "PRIORITY:9"},
               {ReminderPriority::none, nullptr}};
  // The cases run in order on one file that starts at PRIORITY:3. none removes the property.
  writeFile("l", "p.ics", calendar(vtodo("p", "PRIORITY:3\n")));
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.priority));
    ReminderEdits edits;
    edits.priority = c.priority;
    // The returned priority is the one requested, none included.
    EXPECT_EQ(backend_->edit("p", edits).priority, c.priority);
    const std::string text = fileText(root_ / "l" / "p.ics");
    if (c.line) {
      EXPECT_TRUE(contains(text, std::string(c.line) + "\r\n"));
    } else {
      EXPECT_FALSE(contains(text, "PRIORITY"));
    }
  }
}

// ---- the all-day flag and dates -------------------------------------------------------------

struct DateCase {
  const char* name;
  std::string properties;
  std::function<void(ReminderEdits&)> edits;
  // due, allDay and start are what the edit must return and what reading the file back must give.
  std::optional<TimePoint> due;
  bool allDay;
  std::optional<TimePoint> start;
  std::vector<std::string> lines;  // expected in the file
};

TEST_F(VdirBackendTest, AllDayFlagExpressesDatesAsDatesOrDateTimes) {
  makeList("l", "List");
  // All-day on 1 September starting 30 August, or timed at 15:30 UTC starting 08:00 UTC. All-day
  // to timed gives the Berlin midnights in UTC, 22:00 the day before. Timed to all-day takes the
  // local days: 15:30Z on 1 September is 17:30 Berlin, giving 20260901.
  const std::string allDay = "DUE;VALUE=DATE:20260901\nDTSTART;VALUE=DATE:20260830\n";
  const std::string timed = "DUE:20260901T153000Z\nDTSTART:20260830T080000Z\n";
  // Cases that set only allDay convert existing dates. Cases that set dueDate keep the reminder's
  // current kind.
  const DateCase cases[] = {
      {"all-day made timed: local midnights with a time",
       allDay,
       [](auto& e) { e.allDay = false; },
       at("2026-08-31T22:00:00Z"),
       false,
       at("2026-08-29T22:00:00Z"),
       {"DUE:20260831T220000Z", "DTSTART:20260829T220000Z"}},
      {"timed made all-day: the local days",
       timed,
       [](auto& e) { e.allDay = true; },
       at("2026-08-31T22:00:00Z"),
       true,
       at("2026-08-29T22:00:00Z"),
       {"DUE;VALUE=DATE:20260901", "DTSTART;VALUE=DATE:20260830"}},
      {"late UTC time falls on the next local day",
       "DUE:20260901T230000Z\n",
       [](auto& e) { e.allDay = true; },
       at("2026-09-01T22:00:00Z"),
       true,
       std::nullopt,
       {"DUE;VALUE=DATE:20260902"}},
      {"a new due time on an all-day reminder stays all-day",
       allDay,
       [](auto& e) { e.dueDate = FieldEdit<TimePoint>::to(at("2026-09-05T15:00:00Z")); },
       at("2026-09-04T22:00:00Z"),
       true,
       at("2026-08-29T22:00:00Z"),
       {"DUE;VALUE=DATE:20260905", "DTSTART;VALUE=DATE:20260830"}},
      {"a new due time on a timed reminder stays timed",
       timed,
       [](auto& e) { e.dueDate = FieldEdit<TimePoint>::to(at("2026-09-05T15:00:00Z")); },
       at("2026-09-05T15:00:00Z"),
       false,
       at("2026-08-30T08:00:00Z"),
       {"DUE:20260905T150000Z", "DTSTART:20260830T080000Z"}},
      {"all-day without a due date leaves it empty",
       "",
       [](auto& e) { e.allDay = true; },
       std::nullopt,
       false,
       std::nullopt,
       {}},
      {"a zoned due date made all-day uses the local day",
       "DUE;TZID=America/New_York:20260901T200000\n",
       [](auto& e) { e.allDay = true; },
       at("2026-09-01T22:00:00Z"),
       true,
       std::nullopt,
       {"DUE;VALUE=DATE:20260902"}},
      {"clearing the due date keeps the start",
       timed,
       [](auto& e) { e.dueDate = FieldEdit<TimePoint>::cleared(); },
       std::nullopt,
       false,
       at("2026-08-30T08:00:00Z"),
       {"DTSTART:20260830T080000Z"}},
      {"a due date replaces a duration",
       "DTSTART:20260830T080000Z\nDURATION:P1D\n",
       [](auto& e) { e.dueDate = FieldEdit<TimePoint>::to(at("2026-09-05T15:00:00Z")); },
       at("2026-09-05T15:00:00Z"),
       false,
       at("2026-08-30T08:00:00Z"),
       {"DUE:20260905T150000Z"}},
  };
  // 23:00Z on 1 September is 01:00 on the 2nd in Berlin, hence DATE 20260902. 20:00 New York time
  // is 02:00 Berlin the next day, the same date. A new time on an all-day reminder keeps only its
  // local day, and with no due date allDay stays false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeFile("l", "d.ics", calendar(vtodo("d", c.properties)));
    ReminderEdits edits;
    c.edits(edits);
    // edit returns the item as written, and read below checks the file gives the same item.
    const ReminderItem item = backend_->edit("d", edits);
    EXPECT_EQ(item.dueDate, c.due);
    EXPECT_EQ(item.allDay, c.allDay);
    EXPECT_EQ(item.startDate, c.start);
    EXPECT_EQ(read("d"), item);
    const std::string text = fileText(file);
    for (const auto& line : c.lines) EXPECT_TRUE(contains(text, line + "\r\n")) << line;
    // Only the last case starts with a DURATION, and setting a due date is expected to drop it.
    EXPECT_FALSE(contains(text, "DURATION"));
  }
}

// ---- alarms and recurrence ------------------------------------------------------------------

TEST_F(VdirBackendTest, AlarmEdits) {
  makeList("l", "List");
  // The first alarm counts 5 minutes back from the due date and carries X-KEEP. The second has no
  // RELATED and no start to count from. Reading takes the first and gives 5 minutes.
  const std::string twoAlarms =
      "DUE:20260901T090000Z\n"
      "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=END:-PT5M\nX-KEEP:one\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:second\nTRIGGER:-PT1H\nEND:VALARM\n";
  const struct {
    const char* name;
    std::string properties;
    std::function<void(ReminderEdits&)> edits;
    std::optional<TimePoint> alarmDate;
    std::optional<std::int64_t> minutes;
    int alarmsInFile;
  } cases[] = {
      {"clearing the alarm date removes every alarm", twoAlarms,
       [](auto& e) { e.alarmDate = FieldEdit<TimePoint>::cleared(); }, std::nullopt, std::nullopt,
       0},
      {"clearing the minutes removes every alarm", twoAlarms,
       [](auto& e) { e.alarmMinutesBefore = FieldEdit<std::int64_t>::cleared(); }, std::nullopt,
       std::nullopt, 0},
      {"an absolute alarm replaces them all", twoAlarms,
       [](auto& e) { e.alarmDate = FieldEdit<TimePoint>::to(at("2026-09-01T07:00:00Z")); },
       at("2026-09-01T07:00:00Z"), std::nullopt, 1},
      {"a relative alarm replaces them all", twoAlarms,
       [](auto& e) {
         e.alarmDate = FieldEdit<TimePoint>::cleared();
         e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(10);
       },
       std::nullopt, 10, 1},
      {"an alarm after the due date", twoAlarms,
       [](auto& e) { e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(-10); }, std::nullopt, -10,
       1},
      {"other edits leave the alarms alone", twoAlarms, [](auto& e) { e.title = "renamed"; },
       std::nullopt, 5, 2},
      {"an absolute alarm needs no due date", "",
       [](auto& e) { e.alarmDate = FieldEdit<TimePoint>::to(at("2026-09-01T07:00:00Z")); },
       at("2026-09-01T07:00:00Z"), std::nullopt, 1},
      {"minutes with a due date set in the same edit", "",
       [](auto& e) {
         e.dueDate = FieldEdit<TimePoint>::to(at("2026-09-01T09:00:00Z"));
         e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(30);
       },
       std::nullopt, 30, 1},
  };
  // Any edit of an alarm field replaces or removes every VALARM. Only an edit that touches no
  // alarm field keeps both alarms with their extra properties. An absolute date needs no due date,
  // and minutes are accepted when the same edit sets the due date.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeFile("l", "a.ics", calendar(vtodo("a", c.properties)));
    ReminderEdits edits;
    c.edits(edits);
    const ReminderItem item = backend_->edit("a", edits);
    EXPECT_EQ(item.alarmDate, c.alarmDate);
    EXPECT_EQ(item.alarmMinutesBefore, c.minutes);
    EXPECT_EQ(read("a"), item);
    const std::string text = fileText(file);
    std::size_t alarms = 0;
    // Counts BEGIN:VALARM occurrences. Inside this loop, the variable named at hides the at()
    // helper.
    for (std::size_t at = 0; (at = text.find("BEGIN:VALARM", at)) != std::string::npos; ++at)
      ++alarms;
    EXPECT_EQ(alarms, static_cast<std::size_t>(c.alarmsInFile));
    if (c.alarmsInFile == 2) {
      EXPECT_TRUE(contains(text, "X-KEEP:one"));
      EXPECT_TRUE(contains(text, "DESCRIPTION:second"));
    }
  }
}

TEST_F(VdirBackendTest, RefusedEditsLeaveTheFileAsItWas) {
  makeList("l", "List");
  const fs::path file =
      writeFile("l", "r.ics", calendar(vtodo("r", "SUMMARY:keep\nDUE:20260901T090000Z\n")));
  const std::string before = test::readText(file);
  // Each refused edit must throw its error and leave the file byte for byte as before. The first
  // case also renames, so any partial write would show.
  const struct {
    const char* name;
    std::function<void(ReminderEdits&)> edits;
    std::string message;
  } cases[] = {
      {"minutes after clearing the due date",
       [](auto& e) {
         e.title = "changed";
         e.dueDate = FieldEdit<TimePoint>::cleared();
         e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(30);
       },
       RemindersError::alarmNeedsDueDate().what()},
      {"minutes beyond what the file can hold",
       [](auto& e) { e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(INT64_MAX); },
       RemindersError::tooLarge("alarm_minutes_before").what()},
      {"minutes far after the due date",
       [](auto& e) { e.alarmMinutesBefore = FieldEdit<std::int64_t>::to(INT64_MIN); },
       RemindersError::tooLarge("alarm_minutes_before").what()},
      {"an interval beyond what the file can hold",
       [](auto& e) {
         // 40000 is above 32767, the largest interval RecurrenceEdits stores.
         e.recurrence = FieldEdit<ReminderRecurrence>::to({ReminderFrequency::daily, 40000});
       },
       RemindersError::tooLarge("recurrence_interval").what()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderEdits edits;
    c.edits(edits);
    EXPECT_EQ(errorText([&] { backend_->edit("r", edits); }), c.message);
    EXPECT_EQ(test::readText(file), before);
  }

  // With the file gone, adding with minutes but no due date is refused too, and no file is left
  // behind.
  fs::remove(file);
  ReminderEdits noDue;
  noDue.title = "alarm without due";
  noDue.alarmMinutesBefore = FieldEdit<std::int64_t>::to(30);
  EXPECT_EQ(errorText([&] { backend_->add(noDue, std::nullopt); }),
            RemindersError::alarmNeedsDueDate().what());
  EXPECT_TRUE(files("l").empty());
}

TEST_F(VdirBackendTest, RecurrenceEdits) {
  makeList("l", "List");
  const struct {
    const char* name;
    FieldEdit<ReminderRecurrence> edit;
    std::optional<ReminderRecurrence> expected;
  } cases[] = {
      {"weekly with interval 0 is every week",
       FieldEdit<ReminderRecurrence>::to({ReminderFrequency::weekly, 0}),
       ReminderRecurrence(ReminderFrequency::weekly, 1)},
      {"yearly every 3", FieldEdit<ReminderRecurrence>::to({ReminderFrequency::yearly, 3}),
       ReminderRecurrence(ReminderFrequency::yearly, 3)},
      {"largest interval", FieldEdit<ReminderRecurrence>::to({ReminderFrequency::daily, 32767}),
       ReminderRecurrence(ReminderFrequency::daily, 32767)},
      {"cleared", FieldEdit<ReminderRecurrence>::cleared(), std::nullopt},
  };
  // Each case starts from two RRULEs, one with BYMONTHDAY. Any edit replaces them all with one
  // plain rule or removes them. Interval 0 is stored as 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeFile(
        "l", "r.ics", calendar(vtodo("r", "RRULE:FREQ=MONTHLY;BYMONTHDAY=1\nRRULE:FREQ=DAILY\n")));
    ReminderEdits edits;
    edits.recurrence = c.edit;
    EXPECT_EQ(backend_->edit("r", edits).recurrence, c.expected);
    EXPECT_EQ(read("r").recurrence, c.expected);
    const std::string text = fileText(file);
    EXPECT_FALSE(contains(text, "BYMONTHDAY"));
    EXPECT_EQ(contains(text, "RRULE"), c.expected.has_value());
  }
}

TEST_F(VdirBackendTest, UrlsThatAreNotUrlsAreRemoved) {
  makeList("l", "List");
  const struct {
    const char* text;
    std::optional<std::string> stored;
  } cases[] = {
      {"https://example.com/path?q=1#top", "https://example.com/path?q=1#top"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"https://bücher.example/", "https://bücher.example/"},
      {"not a url", std::nullopt},
      {"https://example.com/%zz", std::nullopt},
      {"https://example.com/<script>", std::nullopt},
  };
  // Each case resets URL to an old value. An invalid URL is not stored and the old one is gone
  // too: a bad percent escape or angle brackets make a URL invalid, while mailto and a non-ASCII
  // host are kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile("l", "u.ics", calendar(vtodo("u", "URL:https://old.example/\n")));
    ReminderEdits edits;
    edits.url = FieldEdit<std::string>::to(c.text);
    EXPECT_EQ(backend_->edit("u", edits).url, c.stored);
  }
}

// ---- changing what is there -----------------------------------------------------------------

TEST_F(VdirBackendTest, EditsKeepEverythingZulmoDoesNotKnow) {
  makeList("l", "List");
  // A full Berlin VTIMEZONE, which has to survive the rewrite.
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
      "TZNAME:CET\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700329T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
      "TZNAME:CEST\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
  const fs::path file = writeFile(
      "l", "keep.ics",
      calendar(zone +
               vtodo("keep",
                     "SUMMARY:Old\nCATEGORIES:home,errands\nX-APPLE-SORT-ORDER:42\n"
                     "X-CUSTOM;X-PARAM=1:custom value\nCOMMENT:a comment\nSEQUENCE:3\n"
                     "CLASS:PRIVATE\nDUE;TZID=Europe/Berlin:20260901T090000\n"
                     "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:remind\nTRIGGER;RELATED=END:-PT5M\n"
                     "X-WR-ALARMUID:alarm-1\nEND:VALARM\n") +
               vtodo("neighbour", "SUMMARY:Neighbour\nX-NEIGHBOUR:yes\n")));

  ReminderEdits edits;
  edits.title = "New";
  edits.notes = FieldEdit<std::string>::to("added");
  // Only title and notes change. Everything else must survive, including the neighbouring VTODO
  // and the file's own PRODID.
  const ReminderItem item = backend_->edit("keep", edits);
  EXPECT_EQ(item.title, "New");
  // 09:00 Berlin summer time is 07:00 UTC, and the untouched alarm still reads as 5 minutes.
  EXPECT_EQ(item.dueDate, at("2026-09-01T07:00:00Z"));
  EXPECT_EQ(item.alarmMinutesBefore, 5);

  const std::string text = fileText(file);
  // The due line keeps its TZID form because the edit did not touch it. SEQUENCE goes from 3 to 4,
  // and DTSTAMP and LAST-MODIFIED take the clock's time.
  for (const char* line :
       // libical writes a list of categories as one property per category, as iCalendar allows.
       {"BEGIN:VTIMEZONE", "TZNAME:CEST", "CATEGORIES:home", "CATEGORIES:errands",
        "X-APPLE-SORT-ORDER:42", "X-CUSTOM;X-PARAM=1:custom value", "COMMENT:a comment",
        "CLASS:PRIVATE", "DUE;TZID=Europe/Berlin:20260901T090000", "X-WR-ALARMUID:alarm-1",
        "SUMMARY:New", "DESCRIPTION:added", "SEQUENCE:4", "DTSTAMP:20260501T100000Z",
        "LAST-MODIFIED:20260501T100000Z", "SUMMARY:Neighbour", "X-NEIGHBOUR:yes",
        "PRODID:-//Test//Test//EN"}) {
    EXPECT_TRUE(contains(text, std::string(line) + "\r\n")) << line;
  }
  EXPECT_FALSE(contains(text, "SUMMARY:Old"));
  EXPECT_EQ(read("neighbour").title, "Neighbour");
}

TEST_F(VdirBackendTest, CompleteAndUncomplete) {
  makeList("l", "List");
  const fs::path file =
      writeFile("l", "c.ics", calendar(vtodo("c", "SUMMARY:c\nPERCENT-COMPLETE:40\n")));
  // Completing also raises PERCENT-COMPLETE from 40 to 100.
  ReminderItem item = backend_->complete("c");
  EXPECT_TRUE(item.isCompleted);
  EXPECT_EQ(item.completionDate, at(kNow));
  std::string text = fileText(file);
  for (const char* line :
       {"STATUS:COMPLETED", "COMPLETED:20260501T100000Z", "PERCENT-COMPLETE:100"}) {
    EXPECT_TRUE(contains(text, std::string(line) + "\r\n")) << line;
  }

  // Completing again keeps the first completion date.
  VdirRemindersBackend later(root_, [] { return at("2026-06-01T00:00:00Z"); });
  EXPECT_EQ(later.complete("c").completionDate, at(kNow));

  // Uncompleting sets NEEDS-ACTION and removes both COMPLETED and PERCENT-COMPLETE.
  item = backend_->uncomplete("c");
  EXPECT_FALSE(item.isCompleted);
  EXPECT_EQ(item.completionDate, std::nullopt);
  text = fileText(file);
  EXPECT_TRUE(contains(text, "STATUS:NEEDS-ACTION\r\n"));
  // COMPLETED: matches only the COMPLETED property, because the status line has no colon after
  // COMPLETED.
  EXPECT_FALSE(contains(text, "COMPLETED:"));
  EXPECT_FALSE(contains(text, "PERCENT-COMPLETE"));
  EXPECT_EQ(read("c"), item);
}

TEST_F(VdirBackendTest, IdsAreUIDsWhateverTheFilesAreCalled) {
  makeList("l", "List");
  // Ids are UIDs of any length, and file names play no part in finding them.
  const std::string longId(120, 'x');
  writeFile("l", "arbitrary-name.ics", calendar(vtodo("short-id", "")));
  writeFile("l", "long.ics", calendar(vtodo(longId, "")));
  writeFile("l", "comma.ics", calendar(vtodo("a\\,b", "")));  // the UID a,b escaped on disk
  // Replaces the 8 characters UID:fold with a line folded after fo. crlf turns the LF into CRLF
  // plus a space, which reading joins back into fold.
  writeFile("l", "folded.ics",
            calendar(vtodo("fold", ""))
                .replace(calendar(vtodo("fold", "")).find("UID:fold"), 8, "UID:fo\n ld"));
  for (const std::string& id : std::vector<std::string>{"short-id", longId, "a,b", "fold"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(backend_->complete(id).isCompleted);
  }
}

TEST_F(VdirBackendTest, AnIdStaysTheSameWhenTheFileIsRewritten) {
  // UIDs that libical reads as they stand but writes differently: CR, backspace and form feed are
  // dropped when written, blanks around a value (here from an escape) trimmed when read.
  const struct {
    std::string onDisk;
    std::string id;
  } cases[] = {{"s\ra\bm\fe", "same"}, {"bar\\=", "bar"}, {"x\\n", "x\n"}};
  makeList("l", "List");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string text = crlf(calendar(vtodo("placeholder", "")));
    // 11 is the length of placeholder.
    text.replace(text.find("placeholder"), 11, c.onDisk);
    test::writeText(root_ / "l" / "odd.ics", text);
    // The id read before the rewrite must still find the reminder after complete has rewritten the
    // file, and again for uncomplete.
    EXPECT_EQ(ids(), std::set<std::string>{c.id});
    EXPECT_TRUE(backend_->complete(c.id).isCompleted);
    EXPECT_EQ(ids(), std::set<std::string>{c.id});
    EXPECT_FALSE(backend_->uncomplete(c.id).isCompleted);
  }
}

TEST_F(VdirBackendTest, ReadsTheRemindersOfOneFilesText) {
  // Parses text without touching disk, copying the given list title into each item.
  const auto items = readReminderItems(
      crlf(calendar(vtodo("a", "SUMMARY:First\n") + vtodo("b", "STATUS:COMPLETED\n"))), "Home");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "a");
  EXPECT_EQ(items[0].title, "First");
  EXPECT_EQ(items[0].list, "Home");
  // The second VTODO in the same calendar is read as an item of its own.
  EXPECT_TRUE(items[1].isCompleted);
  // Text that is not a calendar gives no items rather than an error.
  EXPECT_TRUE(readReminderItems("not a calendar", "Home").empty());
}

TEST_F(VdirBackendTest, UnknownIdsAreNotFoundAndNeverPaths) {
  makeList("l", "List");
  writeFile("l", "known.ics", calendar(vtodo("other-uid", "")));
  // A file beside the root, where a path-like id would lead.
  test::writeText(dir_.path() / "victim.ics", crlf(calendar(vtodo("victim", ""))));
  // Ids must match UIDs exactly. A file name, a file stem, a path, a different case or a trailing
  // space is unknown to all four changing calls.
  for (const std::string& id :
       std::vector<std::string>{"", "nope", "known", "known.ics", "../../victim", "../l/known",
                                "/etc/passwd", "OTHER-UID", "other-uid "}) {
    SCOPED_TRACE(id);
    const std::string message = RemindersError::reminderNotFound(id).what();
    EXPECT_EQ(errorText([&] { backend_->complete(id); }), message);
    EXPECT_EQ(errorText([&] { backend_->uncomplete(id); }), message);
    EXPECT_EQ(errorText([&] { backend_->edit(id, {}); }), message);
    EXPECT_EQ(errorText([&] { backend_->remove(id); }), message);
  }
  // Neither the outside file nor the listed one was removed.
  EXPECT_TRUE(fs::exists(dir_.path() / "victim.ics"));
  EXPECT_TRUE(fs::exists(root_ / "l" / "known.ics"));
}

TEST_F(VdirBackendTest, RemoveDeletesTheFileOrOnlyItsReminder) {
  makeList("l", "List");
  const fs::path single = writeFile("l", "single.ics", calendar(vtodo("single", "")));
  const fs::path shared =
      writeFile("l", "shared.ics", calendar(vtodo("mine", "") + vtodo("yours", "")));
  const fs::path series = writeFile("l", "series.ics",
                                    calendar(vtodo("series", "RRULE:FREQ=DAILY\n") +
                                             vtodo("series", "RECURRENCE-ID:20260902T090000Z\n")));
  const fs::path bare = writeFile("l", "bare.ics", vtodo("bare", ""));
  // The same reminder in both calendars of one file: it goes from both.
  const fs::path twice =
      writeFile("l", "twice.ics",
                calendar(vtodo("twice", "")) + calendar(vtodo("twice", "") + vtodo("beside", "")));

  // twice.ics still holds beside, so removing twice only edits the file. Removing beside, its last
  // reminder, deletes the file.
  backend_->remove("twice");
  EXPECT_FALSE(contains(fileText(twice), "UID:twice"));
  backend_->remove("beside");
  EXPECT_FALSE(fs::exists(twice));
  backend_->remove("single");
  EXPECT_FALSE(fs::exists(single));
  // shared.ics still holds yours, so the file stays.
  backend_->remove("mine");
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_FALSE(contains(fileText(shared), "UID:mine"));
  // The master and its override share UID series. Both go, nothing is left, and the file is
  // deleted.
  backend_->remove("series");
  EXPECT_FALSE(fs::exists(series));
  // A file holding a bare VTODO is deleted as a whole too.
  backend_->remove("bare");
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_EQ(ids(), std::set<std::string>{"yours"});
}

TEST_F(VdirBackendTest, ALoneVTODOIsWrappedInACalendarWhenWritten) {
  makeList("l", "List");
  const fs::path file = writeFile("l", "bare.ics", vtodo("bare", "SUMMARY:bare\n"));
  ReminderEdits edits;
  edits.notes = FieldEdit<std::string>::to("now wrapped");
  // Editing a file that held a bare VTODO writes it back inside a VCALENDAR with VERSION:2.0.
  backend_->edit("bare", edits);
  const std::string text = fileText(file);
  // rfind from position 0 checks that the text starts with BEGIN:VCALENDAR.
  EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_TRUE(contains(text, "VERSION:2.0\r\n"));
  EXPECT_EQ(read("bare").notes, "now wrapped");
}

TEST_F(VdirBackendTest, ConcurrentChangesAllLand) {
  makeList("l", "List");
  const ReminderItem shared = backend_->add(
      [] {
        ReminderEdits edits;
        edits.title = "shared";
        return edits;
      }(),
      std::nullopt);
  std::vector<std::thread> threads;
  // Four threads each add 10 reminders, edit the shared reminder's notes and list everything, all
  // interleaved.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &shared] {
      for (int i = 0; i < 10; ++i) {
        ReminderEdits edits;
        edits.title = "t" + std::to_string(t) + "-" + std::to_string(i);
        backend_->add(edits, std::nullopt);
        ReminderEdits note;
        note.notes = FieldEdit<std::string>::to(edits.title.value());
        backend_->edit(shared.id, note);
        backend_->reminders(std::nullopt, std::nullopt);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 10 adds plus the shared reminder gives 41. A lost add or an overwritten file
  // would show up as fewer ids or files.
  EXPECT_EQ(ids().size(), 41u);
  EXPECT_EQ(files("l").size(), 41u);
  // The shared reminder came through 40 concurrent edits still holding notes.
  EXPECT_TRUE(read(shared.id).notes.has_value());
}

}  // namespace
}  // namespace zulmo
