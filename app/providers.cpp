#include "app/providers.h"

#include "mcpkit/integrations/apps/apps_provider.h"
#include "mcpkit/integrations/apps/gio_app_catalog.h"
#include "mcpkit/integrations/apps/linux_running_apps.h"
#include "mcpkit/integrations/health/health_provider.h"
#include "mcpkit/integrations/health/linux_system_status_source.h"
#include "mcpkit/integrations/network/linux_network_status_source.h"
#include "mcpkit/integrations/network/network_provider.h"
#include "mcpkit/integrations/network/ps_process_table.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

std::shared_ptr<ToolProvider> makeReminders(const std::shared_ptr<const Settings>& settings) {
  auto root = [settings] { return settings->get(VdirRemindersBackend::rootKey); };
  auto defaultList = [settings]() -> std::optional<std::string> {
    auto list = settings->get(RemindersProvider::defaultListKey);
    if (list.empty()) return std::nullopt;
    return list;
  };
  return std::make_shared<RemindersProvider>(
      std::make_shared<VdirRemindersBackend>(VdirRemindersBackend::Root(root)), defaultList);
}

std::shared_ptr<ToolProvider> makeApps() {
  auto catalog = std::make_shared<GioAppCatalog>();
  return std::make_shared<AppsProvider>(catalog, std::make_shared<LinuxRunningApps>(catalog));
}

}  // namespace

std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled) {
  // One line per provider, in the order tools/list and the settings window show them.
  return std::make_shared<ToolRegistry>(
      std::vector<std::shared_ptr<ToolProvider>>{
          makeReminders(settings),
          std::make_shared<HealthProvider>(std::make_shared<LinuxSystemStatusSource>()),
          std::make_shared<NetworkProvider>(std::make_shared<LinuxNetworkStatusSource>(),
                                            std::make_shared<PsProcessTable>()),
          makeApps(),
      },
      std::move(disabled));
}

}  // namespace zulmo
