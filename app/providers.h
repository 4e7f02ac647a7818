#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/consent_gate.h"
#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {

class Settings;
struct AppPaths;

// The user's consent in front of the integrations whose data Zulmo keeps (reminders, notes).
struct ConsentParts {
  std::shared_ptr<Consents> consents;  // null: no gate (tests of the providers alone)
  std::shared_ptr<ConsentPrompt> prompt;
  // Told when a question opens and closes (the notifier, the controller); may be empty.
  ConsentGate::QuestionObserver onQuestion;
};

// What tells that an earlier Zulmo already used an integration's data in this data folder (the
// PermissionStore's migration, once per folder): the activity record holds a call of one of its
// tools that went through (refused ones do not count), and the integration's store is there with
// something in it (reminders: a list folder; notes: any folder or note).
std::map<std::string, std::function<bool()>> earlierUse(const AppPaths& paths,
                                                        std::shared_ptr<const Settings> settings);

// Every tool provider, built once in their fixed order, in one registry. Providers read their
// settings from `settings` at each call, so it must outlive them; `disabled` holds the tools the
// user turned off. `io` runs the providers' timers (the end of a keep-awake hold): its context
// must outlive the registry. `mesh`, when given, comes last, with its tools behind the
// integration's own switch (MeshGate). With `consent.consents`, the reminders and notes
// providers sit behind a ConsentGate.
std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled,
                                           boost::asio::any_io_executor io,
                                           std::shared_ptr<ToolProvider> mesh = nullptr,
                                           ConsentParts consent = {});

}  // namespace zulmo
