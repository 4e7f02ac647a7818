#pragma once
// The JSON forms of reminders and lists: what the tools return and what an undo snapshot holds.
// Keys are the field names (camel case), dates ISO 8601 UTC text, unset optionals left out.

#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

nlohmann::json reminderJSON(const ReminderItem& item);
nlohmann::json reminderListJSON(const ReminderList& list);
// Reads reminderJSON's output back (the undo snapshot); throws std::runtime_error when it cannot.
ReminderItem reminderFromJSON(std::string_view text);

}  // namespace zulmo
