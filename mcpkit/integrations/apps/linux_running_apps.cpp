#include "mcpkit/integrations/apps/linux_running_apps.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/apps/x11_client_list.h"

namespace zulmo {
namespace {

constexpr std::chrono::seconds kBusTimeout{3};

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The X display to ask, when the session is an X11 one.
std::optional<std::string> x11Display() {
  if (environment("WAYLAND_DISPLAY")) return std::nullopt;
  return environment("DISPLAY");
}

std::string fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool launcherProgram(const std::string& path) {
  static const std::set<std::string> kLaunchers = {
      "env",  "sh",   "bash",   "dash",     "zsh",        "ksh", "fish",       "flatpak",
      "snap", "sudo", "pkexec", "xdg-open", "gtk-launch", "gio", "kioclient5", "exo-open"};
  return kLaunchers.contains(fileName(path));
}

// Programs that run what their arguments name: the program alone says nothing about the app.
bool interpreterProgram(const std::string& path) {
  static const char* const kInterpreters[] = {
      "python", "pypy", "perl",   "ruby", "node", "java",     "gjs",   "lua",    "php",    "tclsh",
      "wish",   "mono", "dotnet", "wine", "qml",  "electron", "guile", "racket", "Rscript"};
  const std::string name = fileName(path);
  return std::any_of(std::begin(kInterpreters), std::end(kInterpreters),
                     [&](const char* prefix) { return name.starts_with(prefix); });
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> programOf(std::int64_t pid) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The parent of `pid` from /proc/PID/stat ("pid (name) state ppid ..."); the name may hold
// spaces and parentheses, so the fields are read after the last ")".
std::optional<std::int64_t> parentOf(std::int64_t pid) {
  const auto line = readText("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  const auto close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long long parent = 0;
  if (std::sscanf(line->c_str() + close + 1, " %c %lld", &state, &parent) != 2) return std::nullopt;
  return parent;
}

// The unified hierarchy's path ("0::/user.slice/..."), else systemd's own v1 hierarchy.
std::string cgroupPath(const std::string& file) {
  std::istringstream lines(file);
  std::string fallback;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) return line.substr(3);
    const auto named = line.find(":name=systemd:");
    if (named != std::string::npos) fallback = line.substr(named + 14);
  }
  return fallback;
}

// "\x2d" and the like back to their bytes, as systemd-escape wrote them.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Process {
  std::int64_t pid = 0;
  std::optional<std::int64_t> parent;
  std::optional<std::string> program;
  std::vector<std::string> arguments;  // argv, argv[0] included
  std::string cgroup;
  std::optional<AppUnit> unit;
  bool zulmo = false;
};

struct Self {
  std::int64_t pid = ::getpid();
  std::optional<std::string> program = programOf(::getpid());
  uid_t user = ::getuid();
  std::optional<std::string> wayland = environment("WAYLAND_DISPLAY");
  std::optional<std::string> display = environment("DISPLAY");
};

// The user's processes, by pid.
class ProcessTable {
 public:
  ProcessTable(const std::filesystem::path& cgroups, const Self& self) : self_(self) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      struct stat info {};
      if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != self.user) continue;
      Process process;
      process.pid = std::stoll(name);
      process.parent = parentOf(process.pid);
      process.program = programOf(process.pid);
      process.arguments = splitNul(readText(it->path() / "cmdline").value_or(""));
      const auto cgroupFile =
          cgroups.empty() ? readText(it->path() / "cgroup") : readText(cgroups / name);
      process.cgroup = cgroupPath(cgroupFile.value_or(""));
      process.unit = LinuxRunningApps::appUnit(process.cgroup, self.user);
      process.zulmo = process.pid == self.pid ||
                      (process.program && (process.program == self.program ||
                                           LinuxRunningApps::zulmoProgram(*process.program)));
      processes_.emplace(process.pid, std::move(process));
    }
  }

  const std::map<std::int64_t, Process>& all() const { return processes_; }
  const Process* find(std::int64_t pid) const {
    const auto it = processes_.find(pid);
    return it == processes_.end() ? nullptr : &it->second;
  }

  // In the user's graphical session: run by the user's service manager (where desktops start
  // apps), or started with this session's display.
  bool inSession(const Process& process) const {
    const std::string manager = "/user.slice/user-" + std::to_string(self_.user) + ".slice/user@" +
                                std::to_string(self_.user) + ".service/";
    if (process.cgroup.starts_with(manager)) return true;
    const auto variables =
        splitNul(readText("/proc/" + std::to_string(process.pid) + "/environ").value_or(""));
    const auto has = [&](const char* name, const std::optional<std::string>& value) {
      return value && std::find(variables.begin(), variables.end(),
                                std::string(name) + "=" + *value) != variables.end();
    };
    return has("WAYLAND_DISPLAY", self_.wayland) || has("DISPLAY", self_.display);
  }

 private:
  const Self& self_;
  std::map<std::int64_t, Process> processes_;
};

class EntryMatcher {
 public:
  explicit EntryMatcher(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) {
    // Listed entries first: a menu entry names an app better than a hidden helper entry.
    std::stable_partition(entries_.begin(), entries_.end(),
                          [](const DesktopEntry& entry) { return entry.listed; });
  }

  const DesktopEntry* byId(const std::string& id) const {
    for (const auto& entry : entries_) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }

  const DesktopEntry* forWindow(const ClientWindow& window, const Process* process) const {
    for (const auto& entry : entries_) {
      if (entry.startupWMClass && (*entry.startupWMClass == window.className ||
                                   *entry.startupWMClass == window.instanceName)) {
        return &entry;
      }
    }
    if (process != nullptr) {
      if (const DesktopEntry* entry = forProcess(*process, false)) return entry;
    }
    for (const auto& entry : entries_) {
      const auto id = lowered(entry.id);
      if ((!window.className.empty() && id == lowered(window.className)) ||
          (!window.instanceName.empty() && id == lowered(window.instanceName))) {
        return &entry;
      }
    }
    return nullptr;
  }

  const DesktopEntry* forProcess(const Process& process, bool listedOnly) const {
    if (!process.program || launcherProgram(*process.program)) return nullptr;
    std::vector<const DesktopEntry*> candidates;
    for (const auto& entry : entries_) {
      if (listedOnly && !entry.listed) continue;
      if (entry.executable == process.program) candidates.push_back(&entry);
    }
    // The entry the process was started from, by its arguments.
    for (const DesktopEntry* entry : candidates) {
      if (startedFrom(*entry, process)) return entry;
    }
    // An interpreter's arguments are the app: without them nothing matches.
    if (interpreterProgram(*process.program)) return nullptr;
    if (candidates.size() == 1) return candidates.front();
    const DesktopEntry* plain = nullptr;
    for (const DesktopEntry* entry : candidates) {
      if (entry->arguments.size() > 1) continue;
      if (plain != nullptr) return nullptr;
      plain = entry;
    }
    return plain;
  }

 private:
  // The process runs the entry's command line: the same arguments after the program, with more
  // at the end only where the entry passes files.
  static bool startedFrom(const DesktopEntry& entry, const Process& process) {
    if (entry.arguments.size() < 2 || process.arguments.size() < entry.arguments.size()) {
      return false;
    }
    if (!std::equal(entry.arguments.begin() + 1, entry.arguments.end(),
                    process.arguments.begin() + 1)) {
      return false;
    }
    return entry.takesFiles || process.arguments.size() == entry.arguments.size();
  }

  std::vector<DesktopEntry> entries_;
};

void name(RunningInstance& instance, const DesktopEntry& entry) {
  instance.name = entry.name;
  instance.bundleId = entry.id;
}

std::vector<RunningInstance> fromWindows(std::vector<ClientWindow> windows,
                                         const EntryMatcher& matcher, const ProcessTable& table) {
  std::vector<RunningInstance> apps;
  std::map<std::int64_t, std::size_t> byPid;
  for (const auto& window : windows) {
    if (!window.taskbar) continue;
    RunningInstance* app = nullptr;
    if (window.pid) {
      if (const auto it = byPid.find(*window.pid); it != byPid.end()) app = &apps[it->second];
    }
    if (app == nullptr) {
      RunningInstance instance;
      instance.pid = window.pid;
      instance.hidden = true;
      const Process* process = window.pid ? table.find(*window.pid) : nullptr;
      const DesktopEntry* entry = nullptr;
      if (process != nullptr && process->unit) {
        entry = matcher.byId(process->unit->entryId);
        instance.unit = process->unit->name;
      }
      if (entry == nullptr) entry = matcher.forWindow(window, process);
      if (entry != nullptr) {
        name(instance, *entry);
      } else if (!window.className.empty()) {
        instance.name = window.className;
      }
      instance.mayQuit = process == nullptr || !process->zulmo;
      apps.push_back(std::move(instance));
      if (window.pid) byPid[*window.pid] = apps.size() - 1;
      app = &apps.back();
    }
    app->windows.push_back(window.id);
    app->active = app->active || window.active;
    app->hidden = app->hidden && window.hidden;
  }
  return apps;
}

std::vector<RunningInstance> fromProcesses(const EntryMatcher& matcher, const ProcessTable& table) {
  std::vector<RunningInstance> apps;
  // One instance per unit, whose main process is its first one not started by another of its own.
  std::map<std::string, std::size_t> byUnit;
  std::map<std::int64_t, const DesktopEntry*> entryOf;
  for (const auto& [pid, process] : table.all()) {
    if (process.unit) {
      const DesktopEntry* entry = matcher.byId(process.unit->entryId);
      if (entry == nullptr || !entry->listed) continue;
      auto [it, added] = byUnit.emplace(process.unit->name, apps.size());
      if (added) {
        RunningInstance app;
        name(app, *entry);
        app.unit = process.unit->name;
        apps.push_back(std::move(app));
      }
      RunningInstance& app = apps[it->second];
      const Process* parent = process.parent ? table.find(*process.parent) : nullptr;
      const bool main = parent == nullptr || parent->unit != process.unit;
      if (main && !app.pid) app.pid = pid;
      app.mayQuit = app.mayQuit && !process.zulmo;
      continue;
    }
    if (!table.inSession(process)) continue;
    const DesktopEntry* entry = matcher.forProcess(process, true);
    if (entry == nullptr) continue;
    entryOf[pid] = entry;
    if (process.parent) {
      const auto it = entryOf.find(*process.parent);
      // Parents come first: the table is ordered by pid, and a child's pid is the larger one
      // until pids wrap around.
      if (it != entryOf.end() && it->second == entry) continue;
    }
    RunningInstance app;
    name(app, *entry);
    app.pid = pid;
    app.mayQuit = !process.zulmo;
    apps.push_back(std::move(app));
  }
  return apps;
}

// GNOME Shell names the focused app where it lets callers introspect it.
std::shared_ptr<DBusConnection> sessionBus(const LinuxRunningApps::Options& options) {
  if (options.sessionBus) return options.sessionBus();
  return DBusConnection::open(DBusConnection::Bus::session);
}

void markFrontApp(std::vector<RunningInstance>& apps, const std::shared_ptr<DBusConnection>& bus) {
  if (!bus) return;
  try {
    auto reply =
        bus->call("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                  "org.gnome.Shell.Introspect", "GetRunningApplications", nullptr, kBusTimeout);
    if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(a{sa{sv}})"))) {
      return;
    }
    const Variant list = reply.body.child(0);
    for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
      const Variant item = list.child(i);
      const Variant id = item.child(0);
      std::string appId = g_variant_get_string(id.get(), nullptr);
      if (appId.ends_with(".desktop")) appId.resize(appId.size() - 8);
      const Variant seats(
          g_variant_lookup_value(item.child(1).get(), "active-on-seats", G_VARIANT_TYPE("as")));
      if (!seats || g_variant_n_children(seats.get()) == 0) continue;
      for (auto& app : apps) {
        if (app.bundleId == appId) app.active = true;
      }
    }
  } catch (const std::exception&) {
    // Not GNOME, or the shell keeps its windows to itself: no app is named as in front.
  }
}

bool stopUnit(const std::string& unit, const std::shared_ptr<DBusConnection>& bus) {
  if (!bus) return false;
  try {
    bus->call("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
              "org.freedesktop.systemd1.Manager", "StopUnit",
              g_variant_new("(ss)", unit.c_str(), "replace"), kBusTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

LinuxRunningApps::LinuxRunningApps(std::shared_ptr<const AppCatalog> catalog, Options options)
    : catalog_(std::move(catalog)), options_(std::move(options)) {}

std::optional<AppUnit> LinuxRunningApps::appUnit(std::string_view cgroupPath, uid_t user) {
  const std::string manager = "/user.slice/user-" + std::to_string(user) + ".slice/user@" +
                              std::to_string(user) + ".service/";
  if (!cgroupPath.starts_with(manager)) return std::nullopt;
  // The innermost app unit: an app may sit in a slice of its own.
  std::string_view rest = cgroupPath.substr(manager.size());
  std::optional<AppUnit> found;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!part.starts_with("app-")) continue;
    std::string_view body;
    if (part.ends_with(".scope")) {
      // app[-LAUNCHER]-ID-RANDOM.scope
      body = part.substr(4, part.size() - 4 - 6);
      const auto last = body.rfind('-');
      if (last == std::string_view::npos) continue;
      body = body.substr(0, last);
    } else if (part.ends_with(".service")) {
      // app[-LAUNCHER]-ID[@RANDOM].service
      body = part.substr(4, part.size() - 4 - 8);
      body = body.substr(0, body.find('@'));
    } else {
      continue;
    }
    // The id is the last dash-separated field; a launcher may come before it.
    const auto dash = body.rfind('-');
    const std::string id = unescaped(dash == std::string_view::npos ? body : body.substr(dash + 1));
    if (id.empty()) continue;
    found = AppUnit{std::string(part), id};
  }
  return found;
}

bool LinuxRunningApps::zulmoProgram(std::string_view path) {
  const std::string name = fileName(path);
  return name == "zulmo" || name.starts_with("zulmo-");
}

std::vector<RunningInstance> LinuxRunningApps::running() const {
  const EntryMatcher matcher(catalog_->entries());
  const Self self;
  const ProcessTable table(options_.cgroups, self);
  if (const auto display = x11Display()) {
    if (auto x11 = X11ClientList::connect(*display)) {
      if (auto windows = x11->clients()) return fromWindows(std::move(*windows), matcher, table);
    }
  }
  auto apps = fromProcesses(matcher, table);
  markFrontApp(apps, sessionBus(options_));
  return apps;
}

void LinuxRunningApps::requestQuit(const RunningInstance& app) const {
  if (!app.mayQuit) return;
  // Look again: the process may have gone, and its pid been reused, since the list was made.
  const Self self;
  const ProcessTable table(options_.cgroups, self);
  const Process* main = app.pid ? table.find(*app.pid) : nullptr;
  if (main != nullptr && main->zulmo) return;
  if (!app.windows.empty()) {
    if (const auto display = x11Display()) {
      if (auto x11 = X11ClientList::connect(*display)) {
        x11->close(app.windows);
        return;
      }
    }
  }
  if (app.unit) {
    for (const auto& [pid, process] : table.all()) {
      if (process.zulmo && process.unit && process.unit->name == *app.unit) return;
    }
    if (stopUnit(*app.unit, sessionBus(options_))) return;
    if (main == nullptr || !main->unit || main->unit->name != *app.unit) return;
  }
  if (main != nullptr) ::kill(static_cast<pid_t>(main->pid), SIGTERM);
}

}  // namespace zulmo
