#include "gui/settings/integration.h"

#include <algorithm>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

namespace {

// The desktop's palette of named colours, light appearance.
const QColor kOrange(255, 149, 0);
const QColor kTeal(48, 176, 199);
const QColor kPink(255, 45, 85);
const QColor kPurple(175, 82, 222);
const QColor kGreen(52, 199, 89);
const QColor kIndigo(88, 86, 214);
const QColor kRed(255, 59, 48);
const QColor kYellow(255, 204, 0);
const QColor kCyan(50, 173, 230);
const QColor kMint(0, 199, 190);
const QColor kBrown(162, 132, 94);

std::vector<Integration> build() {
  std::vector<Integration> list;
  const auto add = [&list](std::string id, const char* name, const char* icon, QColor color,
                           const char* blurb, const char* sample) -> Integration& {
    list.push_back({std::move(id),
                    QString::fromUtf8(name),
                    QString::fromUtf8(icon),
                    color,
                    QString::fromUtf8(blurb),
                    QString::fromUtf8(sample),
                    {},
                    {},
                    {}});
    return list.back();
  };
  auto& reminders = add("reminders", "Reminders", "checklist", kOrange,
                        "Lets an app read your lists and add, change, finish, or delete reminders.",
                        "Add a reminder on my computer to water the plants tomorrow at 8am.");
  reminders.permission = [](const ControllerSnapshot& s) { return s.remindersPermission; };
  reminders.privacySettings = [](const Settings& settings) {
    return QUrl::fromLocalFile(
        QString::fromStdString(settings.get(VdirRemindersBackend::rootKey).string()));
  };
  reminders.requestAccess = [](ServerController& c) { return c.requestRemindersAccess(); };

  auto& notes = add("notes", "Notes", "note.text", kTeal,
                    "Lets an app read, search, write, and organize your notes. Great for "
                    "text notes, folders, and formatting like headings, links, and lists. It "
                    "cannot do tables, checklists, tags, or attachments.",
                    "Make a note on my computer with my weekend plans.");
  notes.permission = [](const ControllerSnapshot& s) { return s.notesPermission; };
  notes.privacySettings = [](const Settings& settings) {
    return QUrl::fromLocalFile(
        QString::fromStdString(settings.get(NotesProgram::storeKey).string()));
  };
  notes.requestAccess = [](ServerController& c) { return c.requestNotesAccess(); };

  add("health", "System Health", "heart.text.square", kPink,
      "Lets an app check this computer's health, like uptime and battery.",
      "How long has my computer been running and how is its battery?");
  add("appleintelligence", "Local AI", "apple.intelligence", kPurple,
      "Lets an app ask the local AI model on this computer. The question and the answer stay on "
      "this computer.",
      "Ask my computer's own AI to write a haiku about my day.");
  add("shortcuts", "Shortcuts", "bolt", QColor::fromRgbF(0.55f, 0.35f, 0.9f, 1.0f),
      "Lets an app see the shortcuts you have made and run one for you.",
      "What shortcuts do I have on my computer?");

  auto& location = add("location", "Location", "location", kGreen,
                       "Lets an app find out which town this computer is in. It never gives out "
                       "your street address.",
                       "Where is my computer right now?");
  location.permission = [](const ControllerSnapshot& s) { return s.locationPermission; };
  // GeoClue's permission lives in the desktop's own privacy settings, with no address to open.
  location.requestAccess = [](ServerController& c) { return c.requestLocationAccess(); };

  add("awake", "Stay Awake", "cup.and.saucer", kIndigo,
      "Lets an app keep this computer from falling asleep while a long job finishes, or check "
      "whether "
      "it is.",
      "Is Zulmo keeping my computer awake right now?");
  add("system", "System", "power", kRed,
      "Lets an app lock the screen, sleep this computer, set the volume, switch light or dark, and "
      "empty the Trash. Restart and shutdown stay off until you turn them on below.",
      "Lock my computer's screen.");
  add("notifications", "Notifications", "bell", kYellow,
      "Lets an app show a notification banner on this computer to get your attention.",
      "Send a notification to my computer that says the build is done.");
  add("network", "Wi-Fi & Processes", "wifi", kCyan,
      "Lets an app see how this computer is connected and check whether a program is still "
      "running.",
      "Is Blender still running on my computer?");
  add("apps", "Apps", "square.grid.2x2", kMint,
      "Lets an app see what is installed and open here, and open or quit an app for you.",
      "What apps are open on my computer right now?");
  add("mesh", "Nearby Computers", "macbook.and.iphone", kBrown,
      "Lets an app see other computers running Zulmo on this network, and run a tool on the ones "
      "you "
      "have paired with.",
      "What other computers can you see on my network?");
  return list;
}

}  // namespace

std::vector<std::string> Integration::toolNames(const ToolRegistry& registry) const {
  return registry.toolNames(id);
}

const std::vector<Integration>& Integration::all() {
  static const std::vector<Integration> list = build();
  return list;
}

std::vector<Integration> Integration::active() { return all(); }

std::optional<Integration> Integration::activeWithId(const std::string& id) {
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
  return {};
}

}  // namespace zulmo
