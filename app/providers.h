#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {

class Settings;

// Every tool provider, built once in their fixed order, in one registry. Providers read their
// settings from `settings` at each call, so it must outlive them; `disabled` holds the tools the
// user turned off. `io` runs the providers' timers (the end of a keep-awake hold): its context
// must outlive the registry. `mesh`, when given, comes last, with its tools behind the
// integration's own switch (MeshGate).
std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled,
                                           boost::asio::any_io_executor io,
                                           std::shared_ptr<ToolProvider> mesh = nullptr);

}  // namespace zulmo
