/*
 * Builds the tool registry from one provider per integration and reports which integrations were
 * used before. Providers read their settings through lambdas over the shared Settings, so a
 * changed value reaches the next read without rebuilding. Reminders and Notes are wrapped in a
 * ConsentGate when consent parts carry a consents store. A mesh provider, when given, is appended
 * last and its tool names handed to a MeshGate. earlierUse pairs the activity record with the
 * contents of each data folder.
 */
#include "app/providers.h"

#include <algorithm>

#include "mcpkit/activity/audit_file_reader.h"
#include "mcpkit/activity/call_refusal.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/apps/apps_provider.h"
#include "mcpkit/integrations/apps/gio_app_catalog.h"
#include "mcpkit/integrations/apps/linux_running_apps.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "mcpkit/integrations/awake/logind_power_assertions.h"
#include "mcpkit/integrations/health/health_provider.h"
#include "mcpkit/integrations/health/linux_system_status_source.h"
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"
#include "mcpkit/integrations/intelligence/openai_chat_model.h"
#include "mcpkit/integrations/location/geoclue_location_service.h"
#include "mcpkit/integrations/location/geonames_gazetteer.h"
#include "mcpkit/integrations/location/location_provider.h"
#include "mcpkit/integrations/location/portal_location_service.h"
#include "mcpkit/integrations/network/linux_network_status_source.h"
#include "mcpkit/integrations/network/network_provider.h"
#include "mcpkit/integrations/network/proc_process_table.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/notes/notes_provider.h"
#include "mcpkit/integrations/notifications/notifications_provider.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/integrations/shortcuts/shortcuts_program.h"
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"
#include "mcpkit/integrations/system/freedesktop_trash.h"
#include "mcpkit/integrations/system/linux_system_controls.h"
#include "mcpkit/integrations/system/system_controls_provider.h"
#include "mcpkit/mesh/mesh_gate.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

std::shared_ptr<ToolProvider> makeReminders(const std::shared_ptr<const Settings>& settings) {
  // The root is read on each call rather than once, so a changed setting applies to the next use.
  auto root = [settings] { return settings->get(VdirRemindersBackend::rootKey); };
  auto defaultList = [settings]() -> std::optional<std::string> {
    auto list = settings->get(RemindersProvider::defaultListKey);
    // An empty setting means no default list.
    if (list.empty()) return std::nullopt;
    return list;
  };
  return std::make_shared<RemindersProvider>(
      std::make_shared<VdirRemindersBackend>(VdirRemindersBackend::Root(root)), defaultList);
}

std::shared_ptr<ToolProvider> makeShortcuts(const std::shared_ptr<const Settings>& settings) {
  auto folder = [settings] { return settings->get(ShortcutsProgram::folderKey); };
  // The shortcuts program is looked for beside the executable and run in the user scope, with its
  // folder setting read through the lambda.
  return std::make_shared<ShortcutsProvider>(ShortcutsProgram::runner(
      ShortcutsProgram::besideExecutable(), folder, ShortcutsProgram::userScope()));
}

std::shared_ptr<ToolProvider> makeNotes(const std::shared_ptr<const Settings>& settings) {
  auto store = [settings] { return settings->get(NotesProgram::storeKey); };
  // The default folder is taken from the stored settings by NotesProvider itself.
  return std::make_shared<NotesProvider>(
      NotesProgram::runner(NotesProgram::besideExecutable(), store),
      NotesProvider::storedDefaultFolder(settings));
}

std::shared_ptr<ToolProvider> makeAwake(const std::shared_ptr<const Settings>& settings,
                                        boost::asio::any_io_executor io) {
  // The sleep assertion goes through logind on the D-Bus service of `io`; the default minutes are
  // read through the lambda.
  auto assertion = std::make_shared<SleepAssertion>(
      std::make_shared<LogindPowerAssertions>(DBusService::of(io)), io);
  return std::make_shared<AwakeProvider>(
      assertion, [settings] { return settings->get(AwakeProvider::defaultMinutesKey); });
}

std::shared_ptr<ToolProvider> makeSystem(const std::shared_ptr<const Settings>& settings) {
  // Whether shutdown is allowed is read through the lambda, not fixed when the provider is built.
  return std::make_shared<SystemControlsProvider>(
      std::make_shared<LinuxSystemControls>(), std::make_shared<FreedesktopTrash>(),
      [settings] { return settings->get(SystemControlsProvider::allowShutdownKey); });
}

std::shared_ptr<ToolProvider> makeApps(const boost::asio::any_io_executor& io) {
  // One catalog is shared by the provider and the running-apps view.
  auto catalog = std::make_shared<GioAppCatalog>();
  return std::make_shared<AppsProvider>(
      catalog, std::make_shared<LinuxRunningApps>(catalog, DBusService::of(io)));
}

std::shared_ptr<ToolProvider> makeIntelligence(const std::shared_ptr<const Settings>& settings) {
  // The model URL and model name are both read through lambdas over the settings.
  return std::make_shared<AppleIntelligenceProvider>(std::make_shared<OpenAIChatModel>(
      [settings] { return settings->get(AppleIntelligenceProvider::modelURLKey); },
      [settings] { return settings->get(AppleIntelligenceProvider::modelNameKey); }));
}

// Whether `folder` is a folder with at least one entry that passes `counts`.
bool holdsAny(const std::filesystem::path& folder,
              const std::function<bool(const std::filesystem::directory_entry&)>& counts) {
  std::error_code error;
  // The error_code overloads mean a missing or unreadable folder, or an error mid-scan, ends the
  // loop and counts as holding nothing instead of throwing.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Stops at the first entry that counts.
    if (counts(*it)) return true;
  }
  return false;
}

std::shared_ptr<ToolProvider> gated(std::shared_ptr<ToolProvider> provider,
                                    const ConsentParts& consent, ConsentGate::Texts texts) {
  // Without a consents store the provider is used ungated, and texts are dropped.
  if (!consent.consents) return provider;
  return ConsentGate::create(std::move(provider), consent.consents, consent.prompt,
                             std::move(texts), systemNow, consent.onQuestion);
}

std::shared_ptr<ToolProvider> makeLocation(boost::asio::any_io_executor io) {
  // The desktop location service is given both the portal service and the GeoClue service, each on
  // `io`.
  return std::make_shared<LocationProvider>(
      LocationFetcher::create(
          std::make_shared<DesktopLocationService>(std::make_shared<PortalLocationService>(io),
                                                   std::make_shared<GeoClueLocationService>(io))),
      std::make_shared<GeonamesGazetteer>());
}

}  // namespace

std::map<std::string, std::function<bool()>> earlierUse(const AppPaths& paths,
                                                        std::shared_ptr<const Settings> settings) {
  // The activity record holds a call of one of the integration's tools that went through: apps
  // were served its data from this folder before. Refused calls are no use of it.
  auto used = [audit = paths.audit()](std::vector<std::string> tools) {
    bool found = false;
    scanAuditFile(audit, std::nullopt, false,
                  [&](std::string_view line, std::uint64_t, AuditLineCheck&) {
                    const auto entry = parseAuditEntry(line);
                    // A line counts only when it parses, is not an error, counts as tool use and
                    // names one of the tools; the first such line stops the scan.
                    if (entry && !entry->isError() && countsAsToolUse(*entry) &&
                        std::find(tools.begin(), tools.end(), entry->tool) != tools.end()) {
                      found = true;
                      return AuditScanNext::stop;
                    }
                    // Other lines keep the scan going without digests.
                    return AuditScanNext::moreWithoutDigests;
                  });
    return found;
  };
  // Only reminders and notes have a check; each builds its provider just to learn its tool names.
  return {
      {"reminders",
       [used, settings] {
         // Earlier versions made the folder with a "Reminders" list at the first call.
         return used(makeReminders(settings)->toolNames()) &&
                holdsAny(settings->get(VdirRemindersBackend::rootKey), [](const auto& entry) {
                  std::error_code error;
                  return entry.is_directory(error) &&
                         !entry.path().filename().string().starts_with('.');
                });
       }},
      {"notes",
       [used, settings] {
         // Any entry at all in the notes store counts.
         return used(makeNotes(settings)->toolNames()) &&
                holdsAny(settings->get(NotesProgram::storeKey), [](const auto&) { return true; });
       }},
  };
}

std::shared_ptr<ToolRegistry> makeRegistry(const std::shared_ptr<const Settings>& settings,
                                           std::shared_ptr<DisabledTools> disabled,
                                           boost::asio::any_io_executor io,
                                           std::shared_ptr<ToolProvider> mesh,
                                           ConsentParts consent) {
  // One line per provider, in the order tools/list and the settings window show them.
  std::vector<std::shared_ptr<ToolProvider>> providers{
      gated(
          makeReminders(settings), consent,
          {"Reminders", "Lets an app read your lists and add, change, finish, or delete reminders.",
           RemindersError::accessDenied().what(),
           "Zulmo is not allowed to use Reminders. Open Zulmo → Settings → Integrations → "
           "Reminders and click Allow, or run \"zulmo allow reminders\"."}),
      gated(makeNotes(settings), consent,
            {"Notes", "Lets an app read, search, write, and organize your notes.",
             std::string(NotesProvider::kNotAllowed),
             "Zulmo is not allowed to control Notes. Open Zulmo → Settings → Integrations → Notes "
             "and click Allow, or run \"zulmo allow notes\"."}),
      std::make_shared<HealthProvider>(std::make_shared<LinuxSystemStatusSource>()),
      makeIntelligence(settings),
      makeShortcuts(settings),
      makeLocation(io),
      makeAwake(settings, io),
      makeSystem(settings),
      std::make_shared<NetworkProvider>(std::make_shared<LinuxNetworkStatusSource>(),
                                        std::make_shared<ProcProcessTable>()),
      std::make_shared<NotificationsProvider>(),
      makeApps(io),
  };
  // The mesh provider's tool names go to a MeshGate wrapped around the disabled tools, with the
  // mesh setting read through the lambda; the gate then stands in for `disabled` in the registry.
  if (mesh) {
    const auto names = mesh->toolNames();
    disabled = std::make_shared<MeshGate>(
        std::move(disabled), std::set<std::string, std::less<>>(names.begin(), names.end()),
        [settings] { return settings->get(MeshGate::enabledKey); });
    // Appended after the fixed providers, so its tools follow theirs in the order.
    providers.push_back(std::move(mesh));
  }
  return std::make_shared<ToolRegistry>(std::move(providers), std::move(disabled));
}

}  // namespace zulmo
