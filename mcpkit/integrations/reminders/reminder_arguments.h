#pragma once
// Reading the field arguments of add_reminder and edit_reminder into ReminderEdits. Pure.
//
// Text fields: absent leaves the field alone; a non-empty text sets it; null, empty text or any
// other kind clears it (the title is never cleared, only replaced). Dates: absent leaves the field
// alone, null or empty text clears it, other text is a tool date (core/tool_date.h), any other kind
// is refused with the date error.

#include <stdexcept>
#include <string>

#include "mcpkit/core/json_value.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

// An argument that cannot be used; what() is the text the tool returns.
class ReminderArgumentError : public std::runtime_error {
 public:
  explicit ReminderArgumentError(const std::string& message) : std::runtime_error(message) {}
};

// Reads the arguments key by key in the documented order. Throws ReminderArgumentError or
// ToolDateError; the first problem ends the reading.
ReminderEdits readReminderEdits(const JSONObject& arguments);

}  // namespace zulmo
