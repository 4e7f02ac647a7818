/*
 * Builds the definitions of the six reminders tools. fieldProperties supplies the shared reminder
 * field schema; add_reminder's copy gains "title" and "list", and edit_reminder's copy gains "id"
 * and "title". The local tool lambda fills each ToolDefinition and leaves its second and fifth
 * members empty. The two listing tools pass true as the first argument of toolHints,
 * complete_reminder passes it as the second, and delete_reminder and edit_reminder pass it as the
 * third. add_reminder uses default ToolAnnotations.
 */
#include "mcpkit/integrations/reminders/reminders_tools.h"

#include <string>
#include <string_view>
#include <utility>

#include "mcpkit/core/tool_args.h"

namespace zulmo {
namespace {

constexpr std::string_view kIdDescription = "Reminder id from list_reminders.";

// Each call returns a fresh object, so add and edit can each extend their own copy without
// affecting the other.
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
       property(
           "integer",
           "Repeat every N of that frequency. Defaults to 1. Ignored without \"recurrence\".")},
  };
}

}  // namespace

std::vector<ToolDefinition> remindersToolDefinitions() {
  // The lambda builds a new id property at each use, because the same schema goes into three
  // tools.
  auto idProperty = [] { return property("string", std::string(kIdDescription)); };

  JSONObject addProperties = fieldProperties();
  // emplace leaves an existing key alone, but fieldProperties has no "title" or "list", so both
  // are added here.
  addProperties.emplace("title", property("string", "What the reminder says."));
  addProperties.emplace(
      "list", property("string",
                       "List to add it to. Omit to use the list chosen in Zulmo Settings, "
                       "or this computer's default list if none is chosen."));
  JSONObject editProperties = fieldProperties();
  editProperties.emplace("id", idProperty());
  editProperties.emplace("title", property("string", "New title."));

  auto tool = [](std::string name, std::string description, JSONValue schema,
                 ToolAnnotations annotations) {
    // The second and fifth members stay nullopt for every tool.
    return ToolDefinition{std::move(name),   std::nullopt, std::move(description),
                          std::move(schema), std::nullopt, std::move(annotations)};
  };
  // The order of this vector is the order clients see. Only add_reminder requires "title"; the
  // three id tools require "id", and edit_reminder requires nothing else.
  return {
      tool("list_reminder_lists", "List the Reminders lists on this computer.", object({}),
           toolHints(true, std::nullopt, std::nullopt)),
      tool("list_reminders",
           "List reminders, optionally from one list, optionally filtered by whether they are "
           "done. Each reminder carries every field add_reminder and edit_reminder can set.",
           object(
               {{"list", property("string", "Name of the list to read. Omit to read every list.")},
                {"completed",
                 property("boolean",
                          "Leave this out to get every reminder. Pass false for only the ones "
                          "still to do, true for only the ones already done.")}}),
           toolHints(true, std::nullopt, std::nullopt)),
      tool("add_reminder",
           "Create a reminder. Only \"title\" is required; omitted fields are left unset. Leave "
           "\"list\" out and it goes to the list chosen in Zulmo Settings.",
           object(std::move(addProperties), {"title"}), ToolAnnotations{}),
      tool("complete_reminder", "Mark a reminder as done.", object({{"id", idProperty()}}, {"id"}),
           toolHints(std::nullopt, true, std::nullopt)),
      tool("delete_reminder", "Delete a reminder for good.", object({{"id", idProperty()}}, {"id"}),
           toolHints(std::nullopt, std::nullopt, true)),
      tool("edit_reminder",
           "Change any field of a reminder. Omit a field to leave it alone; pass null (or \"\", or "
           "\"none\" for priority and recurrence) to clear it. The title cannot be cleared, only "
           "replaced.",
           object(std::move(editProperties), {"id"}), toolHints(std::nullopt, std::nullopt, true)),
  };
}

}  // namespace zulmo
