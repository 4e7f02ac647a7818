/*
 * RemindersProvider turns tool calls into RemindersBackend operations, and runs each one through
 * runBlocking as a named lambda that captures a local copy of the shared backend pointer. call
 * picks the branch by tool name, reads the arguments, converts the backend's result to JSON, and
 * turns any std::exception into a failure result. snapshot and undo work as a pair. Before
 * complete, delete or edit, snapshot stores the reminder's current JSON. undo decodes that JSON
 * and puts the reminder back: it re-adds a deleted one, uncompletes a completed one, or edits back
 * only the fields that differ. The permission and list methods forward to the backend, and lists()
 * turns any failure into an empty result.
 */
#include "mcpkit/integrations/reminders/reminders_provider.h"

#include <exception>
#include <utility>

#include "mcpkit/core/audit_error.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/integrations/reminders/reminders_tools.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

// Edits that put every field back to the snapshot's values.
ReminderEdits restoringEdits(const ReminderItem& item) {
  // Every field is written, and absent ones are written as cleared, because the reminder is
  // recreated through add and nothing else carries its old values.
  ReminderEdits edits;
  edits.title = item.title;
  edits.notes = FieldEdit<std::string>::toValueOrCleared(item.notes);
  edits.url = FieldEdit<std::string>::toValueOrCleared(item.url);
  edits.location = FieldEdit<std::string>::toValueOrCleared(item.location);
  edits.dueDate = FieldEdit<TimePoint>::toValueOrCleared(item.dueDate);
  edits.startDate = FieldEdit<TimePoint>::toValueOrCleared(item.startDate);
  edits.alarmDate = FieldEdit<TimePoint>::toValueOrCleared(item.alarmDate);
  edits.alarmMinutesBefore = FieldEdit<std::int64_t>::toValueOrCleared(item.alarmMinutesBefore);
  edits.recurrence = FieldEdit<ReminderRecurrence>::toValueOrCleared(item.recurrence);
  edits.allDay = item.allDay;
  edits.priority = item.priority;
  return edits;
}

// Edits that put back only the fields where `current` differs from the snapshot, so that what
// Zulmo does not model (a rule's BYDAY or UNTIL, other alarms, time zones) stays as it is.
ReminderEdits differingEdits(const ReminderItem& snapshot, const ReminderItem& current) {
  ReminderEdits edits;
  // Title is optional rather than a FieldEdit because it can only be replaced, never cleared.
  if (snapshot.title != current.title) edits.title = snapshot.title;
  if (snapshot.notes != current.notes) {
    edits.notes = FieldEdit<std::string>::toValueOrCleared(snapshot.notes);
  }
  if (snapshot.url != current.url)
    edits.url = FieldEdit<std::string>::toValueOrCleared(snapshot.url);
  if (snapshot.location != current.location) {
    edits.location = FieldEdit<std::string>::toValueOrCleared(snapshot.location);
  }
  // A change of allDay alone still rewrites both dates with the snapshot's allDay, so the flag and
  // the dates go back together.
  const bool allDayDiffers = snapshot.allDay != current.allDay;
  if (snapshot.dueDate != current.dueDate || allDayDiffers) {
    edits.dueDate = FieldEdit<TimePoint>::toValueOrCleared(snapshot.dueDate);
    edits.allDay = snapshot.allDay;
  }
  if (snapshot.startDate != current.startDate || allDayDiffers) {
    edits.startDate = FieldEdit<TimePoint>::toValueOrCleared(snapshot.startDate);
    edits.allDay = snapshot.allDay;
  }
  // The two alarm forms are restored as a pair. For example, if the snapshot has 30 minutes before
  // and the current reminder has an absolute alarm, the edits set minutes to 30 and clear
  // alarmDate.
  if (snapshot.alarmDate != current.alarmDate ||
      snapshot.alarmMinutesBefore != current.alarmMinutesBefore) {
    edits.alarmDate = FieldEdit<TimePoint>::toValueOrCleared(snapshot.alarmDate);
    edits.alarmMinutesBefore =
        FieldEdit<std::int64_t>::toValueOrCleared(snapshot.alarmMinutesBefore);
  }
  if (snapshot.recurrence != current.recurrence) {
    edits.recurrence = FieldEdit<ReminderRecurrence>::toValueOrCleared(snapshot.recurrence);
  }
  // A snapshot priority of none removes the priority, as ReminderEdits defines.
  if (snapshot.priority != current.priority) edits.priority = snapshot.priority;
  return edits;
}

}  // namespace

RemindersProvider::RemindersProvider(std::shared_ptr<RemindersBackend> backend,
                                     DefaultList defaultList)
    : backend_(std::move(backend)), defaultList_(std::move(defaultList)) {}

std::vector<ToolDefinition> RemindersProvider::tools() const { return remindersToolDefinitions(); }

// Work for the blocking pool is a named lambda moved in (see platform/blocking.h).
Task<ToolResult> RemindersProvider::call(std::string name, JSONObject arguments) {
  // The lambdas capture this copy rather than `this`, so each piece of blocking work holds its own
  // reference to the backend.
  auto backend = backend_;
  // Argument reading and backend failures, RemindersError included, all end in the catch below,
  // which returns what() as the failure text.
  try {
    if (name == "list_reminder_lists") {
      auto work = [backend] { return backend->lists(); };
      auto lists = co_await runBlocking(std::move(work));
      auto json = nlohmann::json::array();
      for (const auto& list : lists) json.push_back(reminderListJSON(list));
      co_return plainJSONResult(json);
    }
    if (name == "list_reminders") {
      std::optional<std::string> list;
      // When textArgument gives null, list stays empty and the backend reads every list.
      if (const std::string* text = textArgument(arguments, "list")) list = *text;
      const std::optional<bool> completed = boolArgument(arguments, "completed");
      auto work = [backend, list, completed] { return backend->reminders(list, completed); };
      auto items = co_await runBlocking(std::move(work));
      auto json = nlohmann::json::array();
      for (const auto& item : items) json.push_back(reminderJSON(item));
      co_return plainJSONResult(json);
    }
    if (name == "add_reminder") {
      const std::string* title = textArgument(arguments, "title");
      // An empty title is rejected here, before any backend work is queued.
      if (title == nullptr || title->empty()) {
        co_return ToolResult::failure("add_reminder needs a \"title\".");
      }
      ReminderEdits edits = readReminderEdits(arguments);
      std::optional<std::string> list;
      // Precedence runs from an explicit "list" argument, to the defaultList_ callback (asked
      // afresh on each call, and skipped when the function is empty), to nullopt, which makes the
      // backend use its own default list.
      if (const std::string* text = textArgument(arguments, "list")) {
        list = *text;
      } else if (defaultList_) {
        list = defaultList_();
      }
      // edits and list are copied into the lambda, so the blocking work does not refer to the
      // coroutine's locals.
      auto work = [backend, edits, list] { return backend->add(edits, list); };
      auto item = co_await runBlocking(std::move(work));
      co_return plainJSONResult(reminderJSON(item));
    }
    if (name == "complete_reminder" || name == "delete_reminder" || name == "edit_reminder") {
      const std::string* idText = textArgument(arguments, "id");
      // The three id tools share this check. The message names the tool, for example:
      // delete_reminder needs an "id".
      if (idText == nullptr) co_return ToolResult::failure(name + " needs an \"id\".");
      const std::string id = *idText;
      if (name == "complete_reminder") {
        auto work = [backend, id] { return backend->complete(id); };
        auto item = co_await runBlocking(std::move(work));
        co_return plainJSONResult(reminderJSON(item));
      }
      if (name == "delete_reminder") {
        auto work = [backend, id] { backend->remove(id); };
        co_await runBlocking(std::move(work));
        co_return ToolResult::text("Deleted reminder " + id + ".");
      }
      // Only edit_reminder reaches this point.
      ReminderEdits edits = readReminderEdits(arguments);
      auto work = [backend, id, edits] { return backend->edit(id, edits); };
      auto item = co_await runBlocking(std::move(work));
      co_return plainJSONResult(reminderJSON(item));
    }
  } catch (const std::exception& error) {
    co_return ToolResult::failure(error.what());
  }
  // This is reached only when no branch above matched the name.
  co_return unknownTool(name);
}

Task<std::optional<std::string>> RemindersProvider::snapshot(std::string tool,
                                                             JSONObject arguments) {
  // Only the tools that change an existing reminder get a snapshot; add_reminder never does.
  if (tool != "complete_reminder" && tool != "delete_reminder" && tool != "edit_reminder") {
    co_return std::nullopt;
  }
  const std::string* idText = textArgument(arguments, "id");
  if (idText == nullptr) co_return std::nullopt;
  const std::string id = *idText;
  auto backend = backend_;
  std::optional<std::string> encoded;
  try {
    auto work = [backend, id]() -> std::optional<std::string> {
      // The reminder is found by scanning every list, done or not. An unknown id yields nullopt,
      // so no snapshot is kept.
      for (const auto& item : backend->reminders(std::nullopt, std::nullopt)) {
        if (item.id == id) return dumpJSON(reminderJSON(item));
      }
      return std::nullopt;
    };
    encoded = co_await runBlocking(std::move(work));
  } catch (const std::exception&) {
    // A failure while reading becomes the absence of a snapshot rather than an exception out of
    // this coroutine.
    encoded.reset();  // no snapshot when the old state cannot be read
  }
  co_return encoded;
}

Task<std::string> RemindersProvider::undo(std::string tool, std::string snapshot) {
  if (tool != "complete_reminder" && tool != "delete_reminder" && tool != "edit_reminder") {
    throw AuditError::cannotUndo(tool);
  }
  // The snapshot string is the dumped reminderJSON produced by snapshot().
  const ReminderItem item = reminderFromJSON(snapshot);
  auto backend = backend_;
  if (tool == "delete_reminder") {
    ReminderEdits edits = restoringEdits(item);
    // Completing a repeating reminder continues its series; putting back a done one must not.
    const bool repeatsAfterCompleting = item.isCompleted && item.recurrence.has_value();
    // A done repeating reminder is added without its rule, then completed, and only then given its
    // rule back, so completing it does not continue the series.
    if (repeatsAfterCompleting) edits.recurrence = FieldEdit<ReminderRecurrence>::cleared();
    auto work = [backend, edits, item, repeatsAfterCompleting] {
      // item.list is the list's title. The recreated reminder gets a new id from the backend, and
      // the message reports that id.
      auto created = backend->add(edits, item.list);
      if (item.isCompleted) created = backend->complete(created.id);
      if (repeatsAfterCompleting) {
        ReminderEdits rule;
        rule.recurrence = FieldEdit<ReminderRecurrence>::to(*item.recurrence);
        created = backend->edit(created.id, rule);
      }
      return created;
    };
    auto added = co_await runBlocking(std::move(work));
    co_return "Put \"" + item.title + "\" back in " + item.list + ". It has a new id: " + added.id +
        ".";
  }
  if (tool == "edit_reminder") {
    auto work = [backend, item] {
      // The current state is looked up by the snapshot's id. If no reminder has that id, the
      // lambda throws reminderNotFound.
      for (const auto& current : backend->reminders(std::nullopt, std::nullopt)) {
        if (current.id != item.id) continue;
        const ReminderEdits edits = differingEdits(item, current);
        // When nothing differs, no edit is sent at all, so the reminder is left untouched.
        if (!(edits == ReminderEdits{})) backend->edit(item.id, edits);
        return;
      }
      throw RemindersError::reminderNotFound(item.id);
    };
    co_await runBlocking(std::move(work));
    co_return "Changed \"" + item.title + "\" back to how it was.";
  }
  // Only complete_reminder remains, and it is undone by uncompleting the same id.
  auto work = [backend, item] { backend->uncomplete(item.id); };
  co_await runBlocking(std::move(work));
  co_return "Marked \"" + item.title + "\" as not done.";
}

Task<PermissionState> RemindersProvider::permissionState() {
  auto backend = backend_;
  auto work = [backend] { return backend->permissionState(); };
  co_return co_await runBlocking(std::move(work));
}

Task<PermissionState> RemindersProvider::requestPermission() {
  auto backend = backend_;
  auto work = [backend] { return backend->requestAccess(); };
  co_return co_await runBlocking(std::move(work));
}

// Any exception from the backend, accessDenied included, gives an empty vector.
Task<std::vector<ReminderList>> RemindersProvider::lists() {
  auto backend = backend_;
  std::vector<ReminderList> result;
  try {
    auto work = [backend] { return backend->lists(); };
    result = co_await runBlocking(std::move(work));
  } catch (const std::exception&) {
    result.clear();
  }
  co_return result;
}

Task<std::vector<std::string>> RemindersProvider::defaultChoices() {
  std::vector<std::string> titles;
  // This goes through lists(), so a failing backend gives an empty set of choices instead of an
  // error.
  for (const auto& list : co_await lists()) titles.push_back(list.title);
  co_return titles;
}

}  // namespace zulmo
