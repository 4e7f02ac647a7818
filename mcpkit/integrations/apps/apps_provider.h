#pragma once
// AppsProvider ("apps"): lists the installed apps (list_apps) and the open ones
// (list_running_apps), opens an app (launch_app) and asks one to quit (quit_app). It needs no
// permission and keeps no state; the ports do their work on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/apps/app_catalog.h"
#include "mcpkit/integrations/apps/running_apps.h"

namespace zulmo {

struct InstalledApp {
  std::string name;
  std::optional<std::string> bundleId;
  std::optional<std::string> version;
  std::string path;

  nlohmann::json toJSON() const;
};

struct RunningApp {
  std::string name;  // the localized name, else the bundle id, else "Unknown"
  std::optional<std::string> bundleId;
  std::optional<bool> active = false;  // null in the answer where the desktop does not tell
  bool hidden = false;
  std::optional<std::string> note;  // why `active` is unknown

  nlohmann::json toJSON() const;
};

class AppsProvider : public ToolProvider {
 public:
  AppsProvider(std::shared_ptr<const AppCatalog> catalog,
               std::shared_ptr<const RunningApps> running);

  std::string name() const override { return "apps"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

  // The listed entries, one per file, sorted by name (case-insensitive, in the user's language;
  // equal names keep their order).
  static std::vector<DesktopEntry> installed(std::vector<DesktopEntry> entries);
  // Names equal but for case and Unicode normalisation.
  static bool sameName(std::string_view a, std::string_view b);

 private:
  Task<ToolResult> listApps();
  Task<ToolResult> listRunningApps();
  Task<ToolResult> launchApp(const JSONObject& arguments);
  Task<ToolResult> quitApp(const JSONObject& arguments);

  std::shared_ptr<const AppCatalog> catalog_;
  std::shared_ptr<const RunningApps> running_;
};

}  // namespace zulmo
