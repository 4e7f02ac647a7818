#include "app/providers.h"

#include "app/settings.h"
#include "mcpkit/integrations/health/health_provider.h"
#include "mcpkit/integrations/health/linux_system_status_source.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"

namespace zulmo {

std::vector<std::shared_ptr<ToolProvider>> makeProviders(const std::shared_ptr<Settings>& settings) {
  auto reminders = std::make_shared<RemindersProvider>(
      std::make_shared<VdirRemindersBackend>(settings->remindersPath()),
      [settings]() -> std::optional<std::string> {
        auto list = settings->remindersDefaultList();
        if (list.empty()) return std::nullopt;
        return list;
      });
  auto health = std::make_shared<HealthProvider>(std::make_shared<LinuxSystemStatusSource>());
  return {std::move(reminders), std::move(health)};
}

}  // namespace zulmo
