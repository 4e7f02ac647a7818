#pragma once
// Integration: how one tool provider is presented in the settings window: its name, symbol,
// colour, blurb, a sentence to try it with, the permission it needs, and the sections of its own
// that its page shows. Each integration is described in its own file under integrations/.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

#include "mcpkit/core/permission_state.h"

namespace zulmo {

class ControllerBridge;
struct ControllerSnapshot;
class FormPage;
class Settings;
struct SettingsContext;
struct FaceTool;

// The sections an integration adds to its page (default choices, switches, lists), kept by the
// page as a child. The builder wires the controls; the page tells what it learns afterwards.
class IntegrationSections : public QObject {
 public:
  using QObject::QObject;
  // After the controller's copy changed, and once when the page is built.
  virtual void update(const ControllerSnapshot& snapshot);
  // The page came on screen, or went.
  virtual void shown(bool on);
};

// What a builder adds its sections to and reads from.
struct IntegrationPage {
  FormPage& form;
  ControllerBridge& bridge;
  std::shared_ptr<const SettingsContext> context;
};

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
  // Adds the integration's own sections below the page's header and returns what keeps them
  // current (parented to the page); empty when it has none.
  std::function<IntegrationSections*(IntegrationPage&)> sections;
  // Whether the integration is turned on, for one that can be turned off (its tool switches wait
  // for it); empty: always on.
  std::function<bool(const ControllerSnapshot&)> isOn = {};

  // The integration's tools in the registry's order.
  std::vector<std::string> toolNames(const std::vector<FaceTool>& tools) const;

  // All twelve, built once.
  static const std::vector<Integration>& all();
  // Every integration, the nearby-computer one ("mesh") included.
  static std::vector<Integration> active();
  // The first active integration with the id, or nothing.
  static std::optional<Integration> activeWithId(const std::string& id);
};

// The permission of the integration `id` as the controller keeps it (Integration::permission of
// one that asks for consent).
std::function<PermissionState(const ControllerSnapshot&)> permissionOf(std::string id);

// Part of the permission view: "Granted", "Denied", "Not requested", "Not needed".
QString permissionText(PermissionState state);

}  // namespace zulmo
