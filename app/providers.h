#pragma once

#include <memory>

#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {

class Settings;

// Every tool provider, built once in their fixed order, in one registry. Providers read their
// settings from `settings` at each call, so it must outlive them; `disabled` holds the tools the
// user turned off.
std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled);

}  // namespace zulmo
