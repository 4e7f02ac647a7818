/*
 * Holds the default IntegrationSections hooks, the permission lookup helper, the filter that picks
 * an integration's tools, the fixed list of integrations with its lookups, and the permission
 * labels.
 */
#include "gui/settings/integration.h"

#include <algorithm>

#include "gui/kit/controller_bridge.h"
#include "gui/settings/integrations/integrations.h"

namespace zulmo {

// The defaults do nothing, so a sections object overrides only the hooks it needs.
void IntegrationSections::update(const ControllerSnapshot&) {}
void IntegrationSections::shown(bool) {}

std::function<PermissionState(const ControllerSnapshot&)> permissionOf(std::string id) {
  // The id is moved into the closure, which looks up the permission afresh from each snapshot.
  return [id = std::move(id)](const ControllerSnapshot& s) { return s.permission(id); };
}

std::vector<std::string> Integration::toolNames(const std::vector<FaceTool>& tools) const {
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    // Keeps the registry's order and picks only the tools whose provider equals this id.
    if (tool.provider == id) names.push_back(tool.name);
  }
  return names;
}

const std::vector<Integration>& Integration::all() {
  // A function-local static is built on the first call and returned by reference after that.
  static const std::vector<Integration> list{
      remindersIntegration(), notesIntegration(),     healthIntegration(),
      localAIIntegration(),   shortcutsIntegration(), locationIntegration(),
      stayAwakeIntegration(), systemIntegration(),    notificationsIntegration(),
      networkIntegration(),   appsIntegration(),      nearbyComputersIntegration(),
  };
  return list;
}

// Returns a copy of the full list.
std::vector<Integration> Integration::active() { return all(); }

std::optional<Integration> Integration::activeWithId(const std::string& id) {
  // A linear scan that returns a copy of the first match.
  for (auto& integration : active()) {
    if (integration.id == id) return integration;
  }
  return std::nullopt;
}

QString permissionText(PermissionState state) {
  switch (state) {
    case PermissionState::granted:
      return QStringLiteral("Granted");
    case PermissionState::denied:
      return QStringLiteral("Denied");
    case PermissionState::notRequested:
      return QStringLiteral("Not requested");
    case PermissionState::notApplicable:
      return QStringLiteral("Not needed");
  }
  // Reached only for a value outside the four listed states, which yields an empty string.
  return {};
}

}  // namespace zulmo
