#pragma once
// RemindersBackend: the narrow interface between the reminders tools and a reminders store, and
// the plain records both sides speak.
//
// The operations are synchronous and may block (file I/O, parsing); RemindersProvider runs every
// one of them on the blocking pool, so an implementation never sees an io_context thread. An
// implementation must be safe to call from several threads at once.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/time_format.h"

namespace zulmo {

// One reminders list.
struct ReminderList {
  std::string id;     // stable identifier in the store
  std::string title;  // the name the user sees

  bool operator==(const ReminderList&) const = default;
};

// Text forms "none", "high", "medium", "low", in that order; the store keeps 0 to 9.
enum class ReminderPriority { none, high, medium, low };
std::string_view toString(ReminderPriority priority);
std::optional<ReminderPriority> reminderPriorityFromString(std::string_view text);
// The number written: none 0, high 1, medium 5, low 9.
int priorityNumber(ReminderPriority priority);
// 1-4 high, 5 medium, 6-9 low; 0, negatives and numbers above 9 none.
ReminderPriority priorityFromNumber(std::int64_t number);

// Text forms "daily", "weekly", "monthly", "yearly", in that order.
enum class ReminderFrequency { daily, weekly, monthly, yearly };
std::string_view toString(ReminderFrequency frequency);
std::optional<ReminderFrequency> reminderFrequencyFromString(std::string_view text);

struct ReminderRecurrence {
  ReminderFrequency frequency = ReminderFrequency::daily;
  std::int64_t interval = 1;  // never below 1

  ReminderRecurrence() = default;
  // An interval below 1 gives 1.
  ReminderRecurrence(ReminderFrequency f, std::int64_t i) : frequency(f), interval(i < 1 ? 1 : i) {}
  bool operator==(const ReminderRecurrence&) const = default;
};

// One reminder as the tools show it. Dates are instants.
struct ReminderItem {
  std::string id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<TimePoint> dueDate;
  bool isCompleted = false;
  std::string list;  // title of its list
  std::optional<std::string> url;
  std::optional<std::string> location;
  bool allDay = false;
  std::optional<TimePoint> startDate;
  ReminderPriority priority = ReminderPriority::none;
  std::optional<TimePoint> alarmDate;
  std::optional<std::int64_t> alarmMinutesBefore;
  std::optional<ReminderRecurrence> recurrence;
  std::optional<TimePoint> completionDate;
  // STATUS:CANCELLED: neither open nor done.
  bool isCancelled = false;

  bool operator==(const ReminderItem&) const = default;
};

// One field of ReminderEdits: absent (leave alone), cleared (remove) or set.
template <class T>
class FieldEdit {
 public:
  enum class State { absent, cleared, set };

  FieldEdit() = default;
  static FieldEdit cleared() { return FieldEdit(State::cleared, std::nullopt); }
  static FieldEdit to(T value) { return FieldEdit(State::set, std::move(value)); }
  // Set when there is a value, cleared when there is none.
  static FieldEdit toValueOrCleared(std::optional<T> value) {
    return value ? to(std::move(*value)) : cleared();
  }

  State state() const { return state_; }
  bool isAbsent() const { return state_ == State::absent; }
  bool isCleared() const { return state_ == State::cleared; }
  bool isSet() const { return state_ == State::set; }
  bool isPresent() const { return state_ != State::absent; }
  // Requires isSet().
  const T& value() const { return *value_; }

  bool operator==(const FieldEdit&) const = default;

 private:
  FieldEdit(State state, std::optional<T> value) : state_(state), value_(std::move(value)) {}
  State state_ = State::absent;
  std::optional<T> value_;
};

// Changes to apply to a new or existing reminder. Everything starts absent.
struct ReminderEdits {
  std::optional<std::string> title;  // never cleared
  FieldEdit<std::string> notes;
  FieldEdit<std::string> url;
  FieldEdit<std::string> location;
  FieldEdit<TimePoint> dueDate;
  std::optional<bool> allDay;
  FieldEdit<TimePoint> startDate;
  std::optional<ReminderPriority> priority;  // none removes the priority
  FieldEdit<TimePoint> alarmDate;
  FieldEdit<std::int64_t> alarmMinutesBefore;
  FieldEdit<ReminderRecurrence> recurrence;

  bool operator==(const ReminderEdits&) const = default;
};

// The store's failures; what() is the text the tools return.
class RemindersError : public std::runtime_error {
 public:
  enum class Kind {
    listNotFound,
    reminderNotFound,
    accessDenied,
    alarmNeedsDueDate,
    tooLarge,
    dueBeforeStart,
    changedMeanwhile,
    fileNotWhole,
    dateOutOfRange,
    cancelled,
  };

  static RemindersError listNotFound(const std::string& name);
  static RemindersError reminderNotFound(const std::string& id);
  static RemindersError accessDenied();
  static RemindersError alarmNeedsDueDate();
  // A number the store cannot hold (an alarm offset or a recurrence interval); `argument` is the
  // tool argument that carried it.
  static RemindersError tooLarge(const std::string& argument);
  // Servers that sync the list refuse a VTODO whose DUE is before its DTSTART.
  static RemindersError dueBeforeStart();
  // The reminder's file kept changing under Zulmo (a sync tool or another app rewrote it).
  static RemindersError changedMeanwhile(const std::string& id);
  // Rewriting the file would drop what Zulmo could not read in it; `why` says what.
  static RemindersError fileNotWhole(const std::string& file, const std::string& why);
  // A date the store cannot keep exactly; `argument` is the tool argument that carried it.
  static RemindersError dateOutOfRange(const std::string& argument);
  // Completing a reminder that another app cancelled.
  static RemindersError cancelled(const std::string& title);

  Kind kind() const { return kind_; }

 private:
  RemindersError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

class RemindersBackend {
 public:
  virtual ~RemindersBackend() = default;

  // Read without asking the user or changing anything.
  virtual PermissionState permissionState() = 0;
  // Asks for (or sets up) access, then reports the state.
  virtual PermissionState requestAccess() = 0;

  // The operations below first make sure of access and throw RemindersError::accessDenied
  // without touching the store otherwise. Failures are exceptions: RemindersError, or the
  // store's own error (std::system_error for a failed write).
  virtual std::vector<ReminderList> lists() = 0;
  // No list: every list. No `completed`: done and not done.
  virtual std::vector<ReminderItem> reminders(const std::optional<std::string>& inList,
                                              std::optional<bool> completed) = 0;
  // No list: the store's default list for new reminders.
  virtual ReminderItem add(const ReminderEdits& edits,
                           const std::optional<std::string>& inList) = 0;
  virtual ReminderItem complete(const std::string& id) = 0;
  virtual ReminderItem uncomplete(const std::string& id) = 0;
  virtual void remove(const std::string& id) = 0;
  virtual ReminderItem edit(const std::string& id, const ReminderEdits& edits) = 0;
};

}  // namespace zulmo
