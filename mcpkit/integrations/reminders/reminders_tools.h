#pragma once
// The definitions of the six reminders tools, in the order tools/list shows them.

#include <vector>

#include "mcpkit/core/tool.h"

namespace zulmo {

std::vector<ToolDefinition> remindersToolDefinitions();

}  // namespace zulmo
