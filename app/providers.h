#pragma once

#include <memory>
#include <vector>

#include "mcpkit/core/tool_provider.h"

namespace zulmo {

class Settings;

// The tool providers the server offers, in tools/list order. Providers that read settings at each
// call keep a reference to `settings`, which must outlive them.
std::vector<std::shared_ptr<ToolProvider>> makeProviders(const std::shared_ptr<Settings>& settings);

}  // namespace zulmo
