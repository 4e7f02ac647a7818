/*
 * Serves four tools, dispatched by name in call(): two list tools, one that opens an app and one
 * that asks running apps to quit. Each handler puts its catalog or running-apps work in a lambda
 * run through runBlocking. The lambda holds its own shared_ptr copy of the port, so the port stays
 * alive while the work runs. Lists are sorted by collationKey, and a name the user gives is
 * matched against app names with foldedName. A throw from the blocking work becomes a failure
 * result, never an exception out of call().
 */
#include "mcpkit/integrations/apps/apps_provider.h"

#include <glib.h>

#include <algorithm>
#include <set>
#include <utility>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

// Returned by quit_app when every matching instance has mayQuit false.
constexpr std::string_view kNotItself =
    "Zulmo does not quit itself or its own programs. To stop Zulmo, choose Quit Zulmo in its "
    "tray menu.";

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Case folded, with accents set apart, so that names sort the way people read them whatever
// locale the process runs in ("Émacs" beside "emacs", not after "Zim"); the folded name itself
// breaks ties between letters that differ only by accent.
std::string collationKey(std::string_view name) {
  // The GLib calls below need valid UTF-8, so invalid bytes are replaced first.
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  gchar* folded = g_utf8_casefold(valid, -1);
  gchar* decomposed = g_utf8_normalize(folded, -1, G_NORMALIZE_ALL);
  std::string base;
  // G_NORMALIZE_ALL splits "é" into "e" plus a combining accent, and the accent (a non-spacing
  // mark) is skipped, so the base of "Émacs" is "emacs". If normalization yields null, the folded
  // text is walked as it is. A 6-byte buffer is enough for any character g_unichar_to_utf8 writes.
  for (const gchar* p = decomposed ? decomposed : folded; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
    char bytes[6];
    base.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
  }
  // Strings compare byte by byte, so the NUL separator makes equal bases fall through to the
  // folded names. For example, "emacs\0emacs" sorts before "emacs\0émacs" because 'e' (0x65) is
  // less than 0xC3, the first byte of "é". Both still sort before "zim".
  std::string key = base + '\0' + folded;
  g_free(decomposed);
  g_free(folded);
  g_free(valid);
  return key;
}

// Composed and decomposed forms and letter case compare equal here, but accents are kept, so
// "Émacs" and "emacs" are different names.
std::string foldedName(std::string_view name) {
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  gchar* normal = g_utf8_normalize(valid, -1, G_NORMALIZE_DEFAULT);
  gchar* folded = g_utf8_casefold(normal ? normal : valid, -1);
  std::string result(folded);
  g_free(folded);
  g_free(normal);
  g_free(valid);
  return result;
}

// Each key is computed once per item, not once per comparison. stable_sort keeps items with equal
// keys in their input order, which is the catalog's order of precedence.
template <class T, class Name>
void sortByName(std::vector<T>& items, Name name) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(collationKey(name(item)), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

ToolDefinition appTool(std::string name, std::string description) {
  ToolDefinition tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  // The single required argument is the string "app"; trimmedTextArgument reads it in the
  // handlers.
  tool.inputSchema = object({{"app", property("string", "The app's name or id.")}}, {"app"});
  return tool;
}

ToolDefinition listTool(std::string name, std::string description) {
  ToolDefinition tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.inputSchema = noArguments();
  tool.annotations = toolHints(true, std::nullopt, std::nullopt);
  return tool;
}

}  // namespace

nlohmann::json InstalledApp::toJSON() const {
  nlohmann::json record = {{"name", name}, {"path", path}};
  if (bundleId) record["bundleId"] = *bundleId;
  if (version) record["version"] = *version;
  return record;
}

nlohmann::json RunningApp::toJSON() const {
  // "active" is written as null first so the key is always present; it is overwritten only when
  // the desktop tells.
  nlohmann::json record = {{"name", name}, {"active", nullptr}, {"hidden", hidden}};
  if (active) record["active"] = *active;
  if (bundleId) record["bundleId"] = *bundleId;
  if (note) record["note"] = *note;
  return record;
}

AppsProvider::AppsProvider(std::shared_ptr<const AppCatalog> catalog,
                           std::shared_ptr<const RunningApps> running)
    : catalog_(std::move(catalog)), running_(std::move(running)) {}

std::vector<ToolDefinition> AppsProvider::tools() const {
  auto quit =
      appTool("quit_app",
              "Quit an app on this computer by its name or its id. It closes the way it would if "
              "you quit it yourself.");
  quit.annotations = toolHints(std::nullopt, std::nullopt, true);
  return {
      listTool("list_apps",
               "List the apps installed on this computer, with each app's name, version and id."),
      listTool("list_running_apps",
               "List the apps open on this computer right now, and which one is in front."),
      appTool("launch_app",
              "Open an app on this computer by its name or its id, like \"Firefox\" or "
              "\"firefox.desktop\"."),
      std::move(quit),
  };
}

// Any name that is not one of the four tools gets unknownTool's result.
Task<ToolResult> AppsProvider::call(std::string name, JSONObject arguments) {
  if (name == "list_apps") co_return co_await listApps();
  if (name == "list_running_apps") co_return co_await listRunningApps();
  if (name == "launch_app") co_return co_await launchApp(arguments);
  if (name == "quit_app") co_return co_await quitApp(arguments);
  co_return unknownTool(name);
}

Task<PermissionState> AppsProvider::permissionState() { co_return PermissionState::granted; }

// Drops unlisted entries and any entry whose path was already seen, keeping the first one. Sorting
// is stable, so among equal names the earlier entry stays first.
std::vector<DesktopEntry> AppsProvider::installed(std::vector<DesktopEntry> entries) {
  std::vector<DesktopEntry> apps;
  std::set<std::string> paths;
  for (auto& entry : entries) {
    if (!entry.listed || !paths.insert(entry.path).second) continue;
    apps.push_back(std::move(entry));
  }
  sortByName(apps, [](const DesktopEntry& entry) -> std::string_view { return entry.name; });
  return apps;
}

bool AppsProvider::sameName(std::string_view a, std::string_view b) {
  return foldedName(a) == foldedName(b);
}

Task<ToolResult> AppsProvider::listApps() {
  // The scan and the JSON building both run on the blocking pool; the coroutine only receives the
  // finished array.
  auto scan = [catalog = catalog_] {
    nlohmann::json list = nlohmann::json::array();
    for (auto& entry : installed(catalog->entries())) {
      list.push_back(InstalledApp{entry.name, entry.id, entry.version, entry.path}.toJSON());
    }
    return list;
  };
  nlohmann::json list;
  // Any exception, whatever its type, is reported as kRecordEncodingFailure.
  try {
    list = co_await runBlocking(std::move(scan));
  } catch (...) {
    co_return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
  co_return jsonResult(list);
}

Task<ToolResult> AppsProvider::listRunningApps() {
  auto read = [running = running_] {
    std::vector<RunningApp> apps;
    for (auto& instance : running->running()) {
      // A missing name falls back to the bundle id, then to "Unknown", so every entry has a sort
      // key.
      std::string name = instance.name       ? *instance.name
                         : instance.bundleId ? *instance.bundleId
                                             : std::string("Unknown");
      apps.push_back({std::move(name), instance.bundleId, instance.active, instance.hidden,
                      instance.activeNote});
    }
    sortByName(apps, [](const RunningApp& app) -> std::string_view { return app.name; });
    nlohmann::json list = nlohmann::json::array();
    for (const auto& app : apps) list.push_back(app.toJSON());
    return list;
  };
  nlohmann::json list;
  try {
    list = co_await runBlocking(std::move(read));
  } catch (...) {
    co_return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
  co_return jsonResult(list);
}

Task<ToolResult> AppsProvider::launchApp(const JSONObject& arguments) {
  const auto app = trimmedTextArgument(arguments, "app");
  if (!app) co_return ToolResult::failure("launch_app needs an \"app\" to open.");

  struct Outcome {
    std::optional<DesktopEntry> entry;
    std::optional<std::string> error;
  };
  // The lookup and the launch happen in the same blocking call. The id is tried first against
  // every entry, unlisted ones included. Only if no id matches is the name tried, and only among
  // listed entries in sorted order.
  auto open = [catalog = catalog_, wanted = *app] {
    auto entries = catalog->entries();
    // An id may be given with the file's extension as well.
    std::string id = wanted;
    // Only one trailing ".desktop" is removed, so "firefox.desktop" becomes "firefox".
    if (id.ends_with(".desktop")) id.resize(id.size() - std::string_view(".desktop").size());
    Outcome outcome;
    const auto byId = std::find_if(entries.begin(), entries.end(),
                                   [&](const DesktopEntry& entry) { return entry.id == id; });
    if (byId != entries.end()) {
      outcome.entry = *byId;
    } else {
      // installed() sorts the listed entries, so when several names match, the first in sort order
      // (then catalog order) is opened.
      for (auto& entry : installed(std::move(entries))) {
        if (sameName(entry.name, wanted)) {
          outcome.entry = std::move(entry);
          break;
        }
      }
    }
    // launch() is called only for a found entry; its returned sentence is what the user sees after
    // "Could not open that app: ".
    if (outcome.entry) outcome.error = catalog->launch(*outcome.entry);
    return outcome;
  };
  Outcome outcome;
  try {
    outcome = co_await runBlocking(std::move(open));
  } catch (const std::exception& error) {
    co_return ToolResult::failure("Could not open that app: " + std::string(error.what()));
  }
  if (!outcome.entry) {
    co_return ToolResult::failure("There is no app called " + inQuotes(*app) +
                                  " on this computer. Try list_apps to see the names.");
  }
  if (outcome.error) co_return ToolResult::failure("Could not open that app: " + *outcome.error);
  co_return ToolResult::text("Opened " + outcome.entry->name + ".");
}

Task<ToolResult> AppsProvider::quitApp(const JSONObject& arguments) {
  const auto app = trimmedTextArgument(arguments, "app");
  if (!app) co_return ToolResult::failure("quit_app needs an \"app\" to quit.");

  struct Outcome {
    std::optional<std::string> name;  // of the first app asked to quit
    bool found = false;
    bool signalled = false;  // some instance could only be sent a signal
    bool onlyZulmo = true;   // every match was Zulmo's own
  };
  // An exact bundleId match wins. Name matching with sameName is tried only when no bundleId
  // matches. Every selected instance is asked, not just the first.
  auto quit = [running = running_, wanted = *app]() {
    const auto instances = running->running();
    std::vector<const RunningInstance*> selected;
    for (const auto& instance : instances) {
      if (instance.bundleId == wanted) selected.push_back(&instance);
    }
    if (selected.empty()) {
      for (const auto& instance : instances) {
        if (instance.name && sameName(*instance.name, wanted)) selected.push_back(&instance);
      }
    }
    Outcome outcome;
    outcome.found = !selected.empty();
    for (const RunningInstance* instance : selected) {
      // Skipped instances leave onlyZulmo true. An instance that returns QuitRequest::none sets
      // onlyZulmo false but leaves name unset.
      if (!instance->mayQuit) continue;
      outcome.onlyZulmo = false;
      const QuitRequest request = running->requestQuit(*instance);
      if (request == QuitRequest::none) continue;
      outcome.signalled = outcome.signalled || request == QuitRequest::signalled;
      // The reply names the first instance that was asked, falling back to the text the user gave.
      if (!outcome.name) outcome.name = instance->name.value_or(wanted);
    }
    return outcome;
  };
  Outcome outcome;
  try {
    outcome = co_await runBlocking(std::move(quit));
  } catch (...) {
    // A failed query is reported the same way as no match: as "not running".
    outcome = {};
  }
  // This test comes before the name check, so finding only protected instances gives kNotItself
  // rather than "not running".
  if (outcome.found && outcome.onlyZulmo) co_return ToolResult::failure(std::string(kNotItself));
  if (!outcome.name) {
    // None matched, or each one ended before it could be asked.
    co_return ToolResult::failure(inQuotes(*app) + " is not running, so there is nothing to quit.");
  }
  const std::string* name = &*outcome.name;
  // If any one instance had to be signalled, the whole reply uses the signal wording, even when
  // other instances were asked politely.
  if (outcome.signalled) {
    co_return ToolResult::text(*name +
                               " offers no way to ask it to quit, so it was ended with a signal "
                               "(SIGTERM): it could not ask about unsaved work.");
  }
  co_return ToolResult::text("Asked " + *name + " to quit.");
}

}  // namespace zulmo
