/*
 * Converts reminders and lists to the JSON the tools return and reads that same JSON back when an
 * undo restores a reminder. Writing leaves out unset optional fields. Reading treats a missing or
 * null key as unset, requires id, title, isCompleted, list, allDay and priority, and turns every
 * kind of failure into one user-facing runtime_error.
 */
#include "mcpkit/integrations/reminders/reminder_json.h"

#include <stdexcept>
#include <string>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool_args.h"

namespace zulmo {
namespace {

void putDate(nlohmann::json& json, const char* key, const std::optional<TimePoint>& date) {
  // When the date is unset the key is omitted, not written as null.
  if (date) json[key] = dateText(*date);
}

std::optional<TimePoint> dateField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  // The key name as the message is never shown; reminderFromJSON catches it and throws its own
  // text instead.
  if (!it->is_string()) throw std::runtime_error(key);
  auto date = parseISO8601(it->get<std::string>());
  if (!date) throw std::runtime_error(key);
  return date;
}

std::optional<std::string> textField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  // A value that is not a string makes get throw a nlohmann::json exception, which is caught in
  // reminderFromJSON.
  return it->get<std::string>();
}

}  // namespace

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
  // Written as its name ("high"), so that reminderPriorityFromString can read it back.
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
  // Built once and thrown by copy at every failure point, so the caller always sees the same
  // message whatever went wrong.
  const std::runtime_error unreadable(
      "Zulmo could not read the saved state of that reminder, so it cannot put it back.");
  auto parsed = parseJSON(text);
  if (!parsed || !parsed->is_object()) throw unreadable;
  const nlohmann::json& json = *parsed;
  // at() on a missing key and get<>() on a wrong type throw nlohmann::json exceptions. dateField
  // throws runtime_error, and so does the explicit throw of unreadable. Both handlers rethrow
  // unreadable.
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
      // A number that is not an integer, such as 10.5, is refused rather than truncated.
      if (!it->is_number_integer()) throw unreadable;
      item.alarmMinutesBefore = it->get<std::int64_t>();
    }
    if (auto it = json.find("recurrence"); it != json.end() && !it->is_null()) {
      auto frequency = reminderFrequencyFromString(it->at("frequency").get<std::string>());
      const auto& interval = it->at("interval");
      // The frequency must be one of the four known names and the interval an integer. A missing
      // "frequency" or "interval" key fails earlier in at().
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

}  // namespace zulmo
