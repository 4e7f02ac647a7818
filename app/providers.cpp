#include "app/providers.h"

#include "mcpkit/integrations/health/health_provider.h"
#include "mcpkit/integrations/health/linux_system_status_source.h"
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"
#include "mcpkit/integrations/intelligence/openai_chat_model.h"
#include "mcpkit/integrations/location/geoclue_location_service.h"
#include "mcpkit/integrations/location/geonames_gazetteer.h"
#include "mcpkit/integrations/location/location_provider.h"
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

std::shared_ptr<ToolProvider> makeIntelligence(const std::shared_ptr<const Settings>& settings) {
  return std::make_shared<AppleIntelligenceProvider>(std::make_shared<OpenAIChatModel>(
      [settings] { return settings->get(AppleIntelligenceProvider::modelURLKey); },
      [settings] { return settings->get(AppleIntelligenceProvider::modelNameKey); }));
}

std::shared_ptr<ToolProvider> makeLocation() {
  return std::make_shared<LocationProvider>(
      LocationFetcher::create(std::make_shared<GeoClueLocationService>()),
      std::make_shared<GeonamesGazetteer>());
}

}  // namespace

std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled) {
  // One line per provider, in the order tools/list and the settings window show them.
  return std::make_shared<ToolRegistry>(
      std::vector<std::shared_ptr<ToolProvider>>{
          makeReminders(settings),
          std::make_shared<HealthProvider>(std::make_shared<LinuxSystemStatusSource>()),
          makeIntelligence(settings),
          makeLocation(),
      },
      std::move(disabled));
}

}  // namespace zulmo
