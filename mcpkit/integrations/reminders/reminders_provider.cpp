#include "mcpkit/integrations/reminders/reminders_provider.h"

#include <exception>
#include <utility>

#include "mcpkit/core/audit_error.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_date.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

constexpr std::string_view kIdDescription = "Reminder id from list_reminders.";

// A text argument as read: not in the arguments, present but unusable (cleared), or a text.
struct TextRead {
  enum class State { absent, cleared, set };
  State state = State::absent;
  std::string value;
};

TextRead readText(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return {};
  const std::string* text = it->second.textValue();
  if (text == nullptr || text->empty()) return {TextRead::State::cleared, {}};
  return {TextRead::State::set, *text};
}

FieldEdit<std::string> textEdit(const TextRead& read) {
  switch (read.state) {
    case TextRead::State::absent:
      return {};
    case TextRead::State::cleared:
      return FieldEdit<std::string>::cleared();
    case TextRead::State::set:
      return FieldEdit<std::string>::to(read.value);
  }
  return {};
}

// The text a non-text date argument is quoted with in the date error.
std::string valueText(const JSONValue& value) {
  if (auto b = value.boolValue()) return *b ? "true" : "false";
  if (auto i = value.intValue()) return std::to_string(*i);
  if (const JSONData* data = value.dataValue()) return dataURL(*data);
  return dumpJSON(value.toJSON());
}

FieldEdit<TimePoint> readDate(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return {};
  const JSONValue& value = it->second;
  if (value.isNull()) return FieldEdit<TimePoint>::cleared();
  if (const std::string* text = value.textValue()) {
    if (text->empty()) return FieldEdit<TimePoint>::cleared();
    return FieldEdit<TimePoint>::to(ToolDate::normalizedStart(*text));
  }
  throw ToolDateError(valueText(value));
}

std::string joinedValues(std::initializer_list<std::string_view> values) {
  std::string joined;
  for (auto value : values) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

const std::string* textArgument(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : it->second.textValue();
}

std::optional<bool> boolArgument(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? std::nullopt : it->second.boolValue();
}

std::optional<std::int64_t> intArgument(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? std::nullopt : it->second.intValue();
}

ToolResult jsonResult(const nlohmann::json& json) { return ToolResult::text(dumpJSON(json)); }

ToolAnnotations hints(std::optional<bool> readOnly, std::optional<bool> idempotent,
                      std::optional<bool> destructive) {
  ToolAnnotations annotations;
  annotations.readOnlyHint = readOnly;
  annotations.idempotentHint = idempotent;
  annotations.destructiveHint = destructive;
  return annotations;
}

JSONObject fieldProperties() {
  return {
      {"notes", property("string", "Longer note body.")},
      {"url", property("string", "A link to attach to the reminder.")},
      {"location", property("string", "Free-text location.")},
      {"due_date", property("string", "Due date, ISO 8601 (2026-09-01 or 2026-09-01T09:00:00Z).")},
      {"all_day", property("boolean",
                           "True for a date-only due date with no time of day. Defaults to true "
                           "when due_date is a bare 2026-09-01 and false when it carries a time.")},
      {"start_date",
       property("string", "Start date, ISO 8601. Reminders shows this as \"begins\".")},
      {"priority", property("string", "Priority: none, high, medium or low.",
                            std::vector<std::string>{"none", "high", "medium", "low"})},
      {"alarm", property("string",
                         "Absolute alarm time, ISO 8601. Mutually exclusive with "
                         "alarm_minutes_before.")},
      {"alarm_minutes_before",
       property("integer", "Alert this many minutes before the due date. Needs a due_date.")},
      {"recurrence", property("string", "Repeat frequency.",
                              std::vector<std::string>{"daily", "weekly", "monthly", "yearly"})},
      {"recurrence_interval",
       property("integer",
                "Repeat every N of that frequency. Defaults to 1. Ignored without \"recurrence\".")},
  };
}

void putDate(nlohmann::json& json, const char* key, const std::optional<TimePoint>& date) {
  if (date) json[key] = iso8601(*date);
}

std::optional<TimePoint> dateField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(key);
  auto date = parseISO8601(it->get<std::string>());
  if (!date) throw std::runtime_error(key);
  return date;
}

std::optional<std::string> textField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Edits that put every field back to the snapshot's values.
ReminderEdits restoringEdits(const ReminderItem& item) {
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

}  // namespace

ReminderEdits readReminderEdits(const JSONObject& arguments) {
  ReminderEdits edits;
  if (auto title = readText(arguments, "title"); title.state == TextRead::State::set) {
    edits.title = title.value;
  }
  edits.notes = textEdit(readText(arguments, "notes"));
  edits.url = textEdit(readText(arguments, "url"));
  edits.location = textEdit(readText(arguments, "location"));

  edits.dueDate = readDate(arguments, "due_date");
  if (auto allDay = boolArgument(arguments, "all_day")) {
    edits.allDay = *allDay;
  } else if (const std::string* due = textArgument(arguments, "due_date");
             due != nullptr && ToolDate::isDateOnly(*due)) {
    edits.allDay = true;
  }
  edits.startDate = readDate(arguments, "start_date");
  edits.alarmDate = readDate(arguments, "alarm");

  if (arguments.contains("alarm_minutes_before")) {
    auto minutes = intArgument(arguments, "alarm_minutes_before");
    edits.alarmMinutesBefore = minutes ? FieldEdit<std::int64_t>::to(*minutes)
                                       : FieldEdit<std::int64_t>::cleared();
  }

  const TextRead priority = readText(arguments, "priority");
  if (priority.state == TextRead::State::cleared) {
    edits.priority = ReminderPriority::none;
  } else if (priority.state == TextRead::State::set) {
    auto value = reminderPriorityFromString(priority.value);
    if (!value) {
      throw RemindersProvider::ParseError("priority must be one of: " +
                                          joinedValues({"none", "high", "medium", "low"}) + ".");
    }
    edits.priority = *value;
  }

  const TextRead recurrence = readText(arguments, "recurrence");
  if (recurrence.state == TextRead::State::cleared ||
      (recurrence.state == TextRead::State::set && recurrence.value == "none")) {
    edits.recurrence = FieldEdit<ReminderRecurrence>::cleared();
  } else if (recurrence.state == TextRead::State::set) {
    auto frequency = reminderFrequencyFromString(recurrence.value);
    if (!frequency) {
      throw RemindersProvider::ParseError(
          "recurrence must be one of: " + joinedValues({"daily", "weekly", "monthly", "yearly"}) +
          ".");
    }
    const std::int64_t interval = intArgument(arguments, "recurrence_interval").value_or(1);
    edits.recurrence = FieldEdit<ReminderRecurrence>::to(ReminderRecurrence(*frequency, interval));
  }

  if (edits.alarmDate.isSet() && edits.alarmMinutesBefore.isSet()) {
    throw RemindersProvider::ParseError(
        "Pass either \"alarm\" or \"alarm_minutes_before\", not both.");
  }
  return edits;
}

nlohmann::json reminderListJSON(const ReminderList& list) {
  return {{"id", list.id}, {"title", list.title}};
}

nlohmann::json reminderJSON(const ReminderItem& item) {
  nlohmann::json json = nlohmann::json::object();
  json["id"] = item.id;
  json["title"] = item.title;
  if (item.notes) json["notes"] = *item.notes;
  putDate(json, "dueDate", item.dueDate);
  json["isCompleted"] = item.isCompleted;
  json["list"] = item.list;
  if (item.url) json["url"] = *item.url;
  if (item.location) json["location"] = *item.location;
  json["allDay"] = item.allDay;
  putDate(json, "startDate", item.startDate);
  json["priority"] = std::string(toString(item.priority));
  putDate(json, "alarmDate", item.alarmDate);
  if (item.alarmMinutesBefore) json["alarmMinutesBefore"] = *item.alarmMinutesBefore;
  if (item.recurrence) {
    json["recurrence"] = {{"frequency", std::string(toString(item.recurrence->frequency))},
                          {"interval", item.recurrence->interval}};
  }
  putDate(json, "completionDate", item.completionDate);
  return json;
}

ReminderItem reminderFromJSON(std::string_view text) {
  const std::runtime_error unreadable(
      "Zulmo could not read the saved state of that reminder, so it cannot put it back.");
  auto parsed = parseJSON(text);
  if (!parsed || !parsed->is_object()) throw unreadable;
  const nlohmann::json& json = *parsed;
  try {
    ReminderItem item;
    item.id = json.at("id").get<std::string>();
    item.title = json.at("title").get<std::string>();
    item.notes = textField(json, "notes");
    item.dueDate = dateField(json, "dueDate");
    item.isCompleted = json.at("isCompleted").get<bool>();
    item.list = json.at("list").get<std::string>();
    item.url = textField(json, "url");
    item.location = textField(json, "location");
    item.allDay = json.at("allDay").get<bool>();
    item.startDate = dateField(json, "startDate");
    auto priority = reminderPriorityFromString(json.at("priority").get<std::string>());
    if (!priority) throw unreadable;
    item.priority = *priority;
    item.alarmDate = dateField(json, "alarmDate");
    if (auto it = json.find("alarmMinutesBefore"); it != json.end() && !it->is_null()) {
      if (!it->is_number_integer()) throw unreadable;
      item.alarmMinutesBefore = it->get<std::int64_t>();
    }
    if (auto it = json.find("recurrence"); it != json.end() && !it->is_null()) {
      auto frequency = reminderFrequencyFromString(it->at("frequency").get<std::string>());
      const auto& interval = it->at("interval");
      if (!frequency || !interval.is_number_integer()) throw unreadable;
      item.recurrence = ReminderRecurrence(*frequency, interval.get<std::int64_t>());
    }
    item.completionDate = dateField(json, "completionDate");
    return item;
  } catch (const nlohmann::json::exception&) {
    throw unreadable;
  } catch (const std::runtime_error&) {
    throw unreadable;
  }
}

RemindersProvider::RemindersProvider(std::shared_ptr<RemindersBackend> backend,
                                     DefaultList defaultList)
    : backend_(std::move(backend)), defaultList_(std::move(defaultList)) {}

std::vector<ToolDefinition> RemindersProvider::tools() const {
  auto idProperty = [] { return property("string", std::string(kIdDescription)); };

  JSONObject addProperties = fieldProperties();
  addProperties.emplace("title", property("string", "What the reminder says."));
  addProperties.emplace("list", property("string",
                                         "List to add it to. Omit to use the list chosen in Zulmo "
                                         "Settings, or this Mac's default list if none is chosen."));
  JSONObject editProperties = fieldProperties();
  editProperties.emplace("id", idProperty());
  editProperties.emplace("title", property("string", "New title."));

  auto tool = [](std::string name, std::string description, JSONValue schema,
                 ToolAnnotations annotations) {
    return ToolDefinition{std::move(name), std::nullopt, std::move(description), std::move(schema),
                          std::nullopt, std::move(annotations)};
  };
  return {
      tool("list_reminder_lists", "List the Reminders lists on this Mac.", object({}),
           hints(true, std::nullopt, std::nullopt)),
      tool("list_reminders",
           "List reminders, optionally from one list, optionally filtered by whether they are "
           "done. Each reminder carries every field add_reminder and edit_reminder can set.",
           object({{"list", property("string", "Name of the list to read. Omit to read every list.")},
                   {"completed",
                    property("boolean",
                             "Leave this out to get every reminder. Pass false for only the ones "
                             "still to do, true for only the ones already done.")}}),
           hints(true, std::nullopt, std::nullopt)),
      tool("add_reminder",
           "Create a reminder. Only \"title\" is required; omitted fields are left unset. Leave "
           "\"list\" out and it goes to the list chosen in Zulmo Settings.",
           object(std::move(addProperties), {"title"}), ToolAnnotations{}),
      tool("complete_reminder", "Mark a reminder as done.", object({{"id", idProperty()}}, {"id"}),
           hints(std::nullopt, true, std::nullopt)),
      tool("delete_reminder", "Delete a reminder for good.", object({{"id", idProperty()}}, {"id"}),
           hints(std::nullopt, std::nullopt, true)),
      tool("edit_reminder",
           "Change any field of a reminder. Omit a field to leave it alone; pass null (or \"\", or "
           "\"none\" for priority and recurrence) to clear it. The title cannot be cleared, only "
           "replaced.",
           object(std::move(editProperties), {"id"}), hints(std::nullopt, std::nullopt, true)),
  };
}

// Work for the blocking pool is a named lambda moved in (see platform/blocking.h).
Task<ToolResult> RemindersProvider::call(std::string name, JSONObject arguments) {
  auto backend = backend_;
  try {
    if (name == "list_reminder_lists") {
      auto work = [backend] { return backend->lists(); };
      auto lists = co_await runBlocking(std::move(work));
      auto json = nlohmann::json::array();
      for (const auto& list : lists) json.push_back(reminderListJSON(list));
      co_return jsonResult(json);
    }
    if (name == "list_reminders") {
      std::optional<std::string> list;
      if (const std::string* text = textArgument(arguments, "list")) list = *text;
      const std::optional<bool> completed = boolArgument(arguments, "completed");
      auto work = [backend, list, completed] { return backend->reminders(list, completed); };
      auto items = co_await runBlocking(std::move(work));
      auto json = nlohmann::json::array();
      for (const auto& item : items) json.push_back(reminderJSON(item));
      co_return jsonResult(json);
    }
    if (name == "add_reminder") {
      const std::string* title = textArgument(arguments, "title");
      if (title == nullptr || title->empty()) {
        co_return ToolResult::failure("add_reminder needs a \"title\".");
      }
      ReminderEdits edits = readReminderEdits(arguments);
      std::optional<std::string> list;
      if (const std::string* text = textArgument(arguments, "list")) {
        list = *text;
      } else if (defaultList_) {
        list = defaultList_();
      }
      auto work = [backend, edits, list] { return backend->add(edits, list); };
      auto item = co_await runBlocking(std::move(work));
      co_return jsonResult(reminderJSON(item));
    }
    if (name == "complete_reminder" || name == "delete_reminder" || name == "edit_reminder") {
      const std::string* idText = textArgument(arguments, "id");
      if (idText == nullptr) co_return ToolResult::failure(name + " needs an \"id\".");
      const std::string id = *idText;
      if (name == "complete_reminder") {
        auto work = [backend, id] { return backend->complete(id); };
        auto item = co_await runBlocking(std::move(work));
        co_return jsonResult(reminderJSON(item));
      }
      if (name == "delete_reminder") {
        auto work = [backend, id] { backend->remove(id); };
        co_await runBlocking(std::move(work));
        co_return ToolResult::text("Deleted reminder " + id + ".");
      }
      ReminderEdits edits = readReminderEdits(arguments);
      auto work = [backend, id, edits] { return backend->edit(id, edits); };
      auto item = co_await runBlocking(std::move(work));
      co_return jsonResult(reminderJSON(item));
    }
  } catch (const std::exception& error) {
    co_return ToolResult::failure(error.what());
  }
  co_return unknownTool(name);
}

Task<std::optional<std::string>> RemindersProvider::snapshot(std::string tool,
                                                             JSONObject arguments) {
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
      for (const auto& item : backend->reminders(std::nullopt, std::nullopt)) {
        if (item.id == id) return dumpJSON(reminderJSON(item));
      }
      return std::nullopt;
    };
    encoded = co_await runBlocking(std::move(work));
  } catch (const std::exception&) {
    encoded.reset();  // no snapshot when the old state cannot be read
  }
  co_return encoded;
}

Task<std::string> RemindersProvider::undo(std::string tool, std::string snapshot) {
  if (tool != "complete_reminder" && tool != "delete_reminder" && tool != "edit_reminder") {
    throw AuditError::cannotUndo(tool);
  }
  const ReminderItem item = reminderFromJSON(snapshot);
  auto backend = backend_;
  if (tool == "delete_reminder") {
    const ReminderEdits edits = restoringEdits(item);
    auto work = [backend, edits, item] {
      auto created = backend->add(edits, item.list);
      if (item.isCompleted) created = backend->complete(created.id);
      return created;
    };
    auto added = co_await runBlocking(std::move(work));
    co_return "Put \"" + item.title + "\" back in " + item.list + ". It has a new id: " + added.id +
        ".";
  }
  if (tool == "edit_reminder") {
    const ReminderEdits edits = restoringEdits(item);
    auto work = [backend, edits, item] { backend->edit(item.id, edits); };
    co_await runBlocking(std::move(work));
    co_return "Changed \"" + item.title + "\" back to how it was.";
  }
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

std::optional<std::string> RemindersProvider::storedDefaultList(const JSONValue* setting) {
  if (setting == nullptr) return std::nullopt;
  const std::string* text = setting->textValue();
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace zulmo
