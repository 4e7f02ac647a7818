#pragma once
// Integration: how one tool provider is presented in the settings window: its name, symbol,
// colour, blurb, a sentence to try it with, and the permission it needs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QString>
#include <QUrl>

#include "mcpkit/core/permission_state.h"
#include "mcpkit/core/task.h"

namespace zulmo {

struct ControllerSnapshot;
class ServerController;
class Settings;
class ToolRegistry;

struct Integration {
  std::string id;  // the provider's name
  QString name;
  QString icon;  // a symbol name (Symbols)
  QColor color;
  QString blurb;
  QString sampleQuery;
  // The permission the integration needs, read from the controller's fields; empty when none.
  std::function<PermissionState(const ControllerSnapshot&)> permission;
  // Where the user grants or withdraws that permission on this system (the folder the
  // integration keeps its data in, or the desktop's privacy settings); empty when there is no
  // such place.
  std::function<QUrl(const Settings&)> privacySettings;
  // Asks for the permission, on the controller's strand; empty when none.
  std::function<Task<void>(ServerController&)> requestAccess;

  // The integration's tools in the registry's order.
  std::vector<std::string> toolNames(const ToolRegistry& registry) const;

  // All twelve, built once.
  static const std::vector<Integration>& all();
  // Every integration, the nearby-computer one ("mesh") included.
  static std::vector<Integration> active();
  // The first active integration with the id, or nothing.
  static std::optional<Integration> activeWithId(const std::string& id);
};

// Part of the permission view: "Granted", "Denied", "Not requested", "Not needed".
QString permissionText(PermissionState state);

}  // namespace zulmo
