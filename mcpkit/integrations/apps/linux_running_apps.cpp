/*
 * Finds the user's running apps and asks them to quit. running() snapshots the catalog into an
 * EntryMatcher and /proc into a ProcessTable. In a plain X11 session it builds one instance per
 * window-owning process from the client list. Otherwise it groups processes by their systemd app
 * unit, or matches them to entries by executable and command line, and then marks the front app
 * through GNOME Shell or a KWin script. requestQuit() takes a fresh snapshot and tries, in turn,
 * closing X11 windows, a GApplication "quit" action, a KWin close, stopping the unit and SIGTERM.
 * Nothing is kept between calls beyond the catalog, bus service and options.
 */
#include "mcpkit/integrations/apps/linux_running_apps.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/apps/x11_client_list.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// Bounds each bus call here, and the wait for KWin's answer.
constexpr std::chrono::seconds kBusTimeout{3};

// ASCII-only lowercasing, enough for comparing desktop ids with window class names.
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
  // With WAYLAND_DISPLAY set, DISPLAY is ignored, so the window-based listing runs only in a plain
  // X11 session.
  if (environment("WAYLAND_DISPLAY")) return std::nullopt;
  return environment("DISPLAY");
}

// The part after the last "/", or the whole string when it has none.
std::string fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// These programs start other programs, so forProcess never names an app after them; matching is by
// exact base name.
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
  // Matched by prefix, so "python3" counts as "python".
  const std::string name = fileName(path);
  return std::any_of(std::begin(kInterpreters), std::end(kInterpreters),
                     [&](const char* prefix) { return name.starts_with(prefix); });
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // nullopt only when the file cannot be opened; an empty file gives an empty string.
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
  // A program replaced or removed on disk shows " (deleted)" after its path; dropping it lets it
  // still equal an entry's executable.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A trailing NUL adds no empty part: "a\0b\0" gives {"a", "b"}, and empty text gives none. Two
  // NULs in a row do give an empty part.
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
  // For "123 (my (app)) S 1 ..." the scan starts at " S 1 ..." and reads state S and parent 1.
  if (std::sscanf(line->c_str() + close + 1, " %c %lld", &state, &parent) != 2) return std::nullopt;
  return parent;
}

// The unified hierarchy's path ("0::/user.slice/..."), else systemd's own v1 hierarchy.
std::string cgroupPath(const std::string& file) {
  std::istringstream lines(file);
  std::string fallback;
  for (std::string line; std::getline(lines, line);) {
    // The unified entry wins at once; otherwise the last ":name=systemd:" line is kept, its
    // 14-character prefix cut off. With neither, the path is empty.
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
    // Needs four characters, "\x" and two hex digits; anything shorter or not hex is copied as is.
    // "my\x2dapp" gives "my-app".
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

// One snapshot of a process: parent and program stay empty when /proc could not be read, unit is
// set only for processes in an app unit of the user's service manager, and zulmo marks Zulmo's own
// processes.
struct Process {
  std::int64_t pid = 0;
  std::optional<std::int64_t> parent;
  std::optional<std::string> program;
  std::vector<std::string> arguments;  // argv, argv[0] included
  std::string cgroup;
  std::optional<AppUnit> unit;
  bool zulmo = false;
};

// Taken once per snapshot; program spots other Zulmo processes, and the display variables are what
// inSession looks for in other processes' environments.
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
  // Keeps only entries of /proc with an all-digit name whose directory the user owns. When cgroups
  // is set, each process's cgroup file is read from cgroups/PID instead of /proc/PID/cgroup.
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
      // Zulmo's own processes: this one, any running the same executable, or any whose program
      // name zulmoProgram accepts.
      process.zulmo = process.pid == self.pid ||
                      (process.program && (process.program == self.program ||
                                           LinuxRunningApps::zulmoProgram(*process.program)));
      processes_.emplace(process.pid, std::move(process));
    }
  }

  // Ordered by pid; fromProcesses relies on that order.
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
    // An exact "NAME=value" match; an unset variable of Zulmo's own never matches.
    const auto has = [&](const char* name, const std::optional<std::string>& value) {
      return value && std::find(variables.begin(), variables.end(),
                                std::string(name) + "=" + *value) != variables.end();
    };
    return has("WAYLAND_DISPLAY", self_.wayland) || has("DISPLAY", self_.display);
  }

 private:
  // A reference: the Self given to the constructor must outlive the table, as the locals in
  // running() and requestQuit() do.
  const Self& self_;
  std::map<std::int64_t, Process> processes_;
};

class EntryMatcher {
 public:
  // Decides match priority: every lookup returns the first hit, so a listed entry beats a hidden
  // one, and catalog order breaks ties.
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

  // Tries three rules in order: StartupWMClass against the window's class or instance, then the
  // process's executable (hidden entries too), then an id equal to the class or instance ignoring
  // case. The third rule lets class "Firefox" match id "firefox".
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
    // Launchers are never matched, since their program says nothing about what they started.
    if (!process.program || launcherProgram(*process.program)) return nullptr;
    std::vector<const DesktopEntry*> candidates;
    for (const auto& entry : entries_) {
      if (listedOnly && !entry.listed) continue;
      // An entry whose program could not be resolved has no executable, so it never matches here.
      if (entry.executable == process.program) candidates.push_back(&entry);
    }
    // The entry the process was started from, by its arguments.
    for (const DesktopEntry* entry : candidates) {
      if (startedFrom(*entry, process)) return entry;
    }
    // An interpreter's arguments are the app: without them nothing matches.
    if (interpreterProgram(*process.program)) return nullptr;
    // Without a command-line match, a single candidate is taken as is. Among several, only an
    // entry that runs the program alone qualifies. Example: entries "foo" and "foo --private" and
    // a process "foo --x": neither started it, and "foo" is the one plain entry.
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
    // The entry needs an argument after its program; argv[0] is not compared, since the process
    // may show its program differently. Entry "foo --new-window %U" gives {"foo", "--new-window"}
    // and takes files, so "foo --new-window a.txt" matches.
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

// bundleId holds the desktop id.
void name(RunningInstance& instance, const DesktopEntry& entry) {
  instance.name = entry.name;
  instance.bundleId = entry.id;
}

// Turns the X11 client list into instances: only taskbar windows count, and windows with the same
// pid share one instance. A window without a pid gets an instance of its own.
std::vector<RunningInstance> fromWindows(std::vector<ClientWindow> windows,
                                         const EntryMatcher& matcher, const ProcessTable& table) {
  std::vector<RunningInstance> apps;
  std::map<std::int64_t, std::size_t> byPid;
  for (const auto& window : windows) {
    if (!window.taskbar) continue;
    RunningInstance* app = nullptr;
    if (window.pid) {
      // byPid keeps indexes rather than pointers, because push_back may move the vector's
      // elements.
      if (const auto it = byPid.find(*window.pid); it != byPid.end()) app = &apps[it->second];
    }
    if (app == nullptr) {
      RunningInstance instance;
      instance.pid = window.pid;
      // Starts hidden and stays so only while every window is hidden; active becomes true if any
      // window is.
      instance.hidden = true;
      const Process* process = window.pid ? table.find(*window.pid) : nullptr;
      const DesktopEntry* entry = nullptr;
      if (process != nullptr && process->unit) {
        // A process in an app unit is named after the unit's entry first; forWindow is tried only
        // when that id is not in the catalog.
        entry = matcher.byId(process->unit->entryId);
        instance.unit = process->unit->name;
      }
      if (entry == nullptr) entry = matcher.forWindow(window, process);
      if (entry != nullptr) {
        name(instance, *entry);
      } else if (!window.className.empty()) {
        // With no entry, the window class names the app; with no class either, the name stays
        // unset.
        instance.name = window.className;
      }
      // An unknown process may be quit; a Zulmo process may not.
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

// Lists apps from processes alone. A process in an app unit joins its unit's instance when that
// entry is listed. Any other process counts only if it is in the session, matches a listed entry,
// and its parent does not run the same entry.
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
      // A process is the unit's main one when its parent is unknown or in another unit; the lowest
      // such pid is kept.
      const bool main = parent == nullptr || parent->unit != process.unit;
      if (main && !app.pid) app.pid = pid;
      // One Zulmo process anywhere in the unit is enough to refuse quitting it.
      app.mayQuit = app.mayQuit && !process.zulmo;
      continue;
    }
    if (!table.inSession(process)) continue;
    const DesktopEntry* entry = matcher.forProcess(process, true);
    if (entry == nullptr) continue;
    // Recorded even for folded children, so a chain of processes for the same entry folds into its
    // topmost one.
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

// Whether the process `pid` is part of `app`: its main process, or another one in its unit.
bool partOf(std::int64_t pid, const RunningInstance& app, const ProcessTable& table) {
  // A process of the same unit counts too, so a helper answering for the app still matches.
  if (app.pid == pid) return true;
  const Process* process = table.find(pid);
  return app.unit && process != nullptr && process->unit && process->unit->name == *app.unit;
}

// Runs a KWin script (KDE Plasma) and waits until KWin let go of it: `script` gets the plugin
// name the script unloads itself by when done. It is read from a file, removed once KWin let go
// of it. False when KWin did not run it.
bool runKWinScript(const std::function<std::string(const std::string& plugin)>& script,
                   DBusConnection& bus) {
  // Runs KWin scripts through the temporary file, with a plugin name unique by pid and call count.
  // The script ends by unloading itself. The file is polled for up to 40 × 50 ms, about 2 s, and
  // then unlinked in every case. It returns whether a run call succeeded, not what the script did.
  constexpr const char* kKWin = "org.kde.KWin";
  constexpr const char* kScripting = "org.kde.kwin.Scripting";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(runtime != nullptr && *runtime != '\0' ? runtime : "/tmp") +
                     "/zulmo-kwin-XXXXXX.js";
  // The 3 is the length of the ".js" suffix, which mkstemps leaves in place after the random part.
  const UniqueFd file(::mkstemps(path.data(), 3));
  if (!file.valid()) return false;
  static std::atomic<unsigned> serial{0};
  const std::string plugin =
      "zulmo-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  const std::string text = script(plugin) +
                           "\ncallDBus('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', "
                           "'unloadScript', '" +
                           plugin + "');\n";
  bool loaded = false;
  bool ran = false;
  // A short write skips every KWin call; the file is still removed.
  if (::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    try {
      const auto reply = bus.call(kKWin, "/Scripting", kScripting, "loadScript",
                                  g_variant_new("(ss)", path.c_str(), plugin.c_str()), kBusTimeout);
      gint32 id = -1;
      g_variant_get(reply.body.get(), "(i)", &id);
      // loadScript reports failure with a negative id.
      loaded = id >= 0;
      // KWin 5 puts a script at /ID, KWin 6 at /Scripting/ScriptID.
      for (const std::string& object :
           {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
        if (!loaded || ran) break;
        try {
          bus.call(kKWin, object, "org.kde.kwin.Script", "run", nullptr, kBusTimeout);
          ran = true;
        } catch (const std::exception&) {
        }
      }
      // KWin reads the file after run() returns: keep it until the script is gone.
      for (int i = 0; ran && i < 40; ++i) {
        const auto state = bus.call(kKWin, "/Scripting", kScripting, "isScriptLoaded",
                                    g_variant_new("(s)", plugin.c_str()), kBusTimeout);
        gboolean still = FALSE;
        g_variant_get(state.body.get(), "(b)", &still);
        if (still == FALSE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Loaded but never run, the script cannot unload itself, so it is unloaded here.
      if (loaded && !ran) {
        bus.call(kKWin, "/Scripting", kScripting, "unloadScript",
                 g_variant_new("(s)", plugin.c_str()), kBusTimeout);
      }
    } catch (const std::exception&) {
    }
  }
  ::unlink(path.c_str());
  return ran;
}

// KDE Plasma closes an app's windows for a KWin script, as their close buttons would.
bool closeThroughKWin(std::int64_t pid, DBusConnection& bus) {
  // Closes every window whose pid is the app's; true means KWin ran the script, not that anything
  // closed.
  return runKWinScript(
      [pid](const std::string&) {
        return "for (const w of workspace.clientList()) { if (w.pid === " + std::to_string(pid) +
               ") w.closeWindow(); }";
      },
      bus);
}

// The process of the active window, as KWin tells a script it runs: the script calls back here,
// and only KWin's own connection is heard. Nothing when KWin does not run or did not answer;
// 0 when no window is active.
std::optional<std::int64_t> activePidFromKWin(DBusConnection& bus) {
  // KWin's unique bus name is what the Tell handler compares the sender against.
  std::string kwin;
  try {
    const auto owner =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetNameOwner", g_variant_new("(s)", "org.kde.KWin"), kBusTimeout);
    kwin = g_variant_get_string(owner.body.child(0).get(), nullptr);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  struct Answer {
    std::mutex mutex;
    std::optional<std::string> pid;
    std::condition_variable told;
  };
  // Shared with the handler so the answer stays valid whenever the handler runs; only the first
  // answer is kept.
  auto answer = std::make_shared<Answer>();
  static std::atomic<unsigned> serial{0};
  // A fresh object path per call keeps answers to different calls apart.
  const std::string path = "/org/zulmo/ActiveWindow" + std::to_string(serial.fetch_add(1));
  const auto served = bus.serve(
      path,
      "<interface name='org.zulmo.ActiveWindow'><method name='Tell'>"
      "<arg name='pid' type='s' direction='in'/></method></interface>",
      [answer, kwin](const std::string& sender, const std::string&, const Variant& parameters) {
        if (sender != kwin) return;
        std::lock_guard lock(answer->mutex);
        if (!answer->pid) answer->pid = g_variant_get_string(parameters.child(0).get(), nullptr);
        answer->told.notify_all();
      });
  const std::string self = bus.uniqueName();
  // KWin 6 names it activeWindow, KWin 5 activeClient.
  const bool ran = runKWinScript(
      [&](const std::string&) {
        return "const w = workspace.activeWindow || workspace.activeClient;\ncallDBus('" + self +
               "', '" + path + "', 'org.zulmo.ActiveWindow', 'Tell', w ? String(w.pid) : '0');";
      },
      bus);
  if (!ran) return std::nullopt;
  std::unique_lock lock(answer->mutex);
  // nullopt when no answer arrives within kBusTimeout.
  if (!answer->told.wait_for(lock, kBusTimeout, [&] { return answer->pid.has_value(); })) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  const auto [end, problem] =
      std::from_chars(answer->pid->data(), answer->pid->data() + answer->pid->size(), pid);
  // Only a whole non-negative decimal is accepted: "1234" gives 1234, while "12x" or "-1" give
  // nullopt.
  if (problem != std::errc() || end != answer->pid->data() + answer->pid->size() || pid < 0) {
    return std::nullopt;
  }
  return pid;
}

// Notes placed in activeNote when whether an app is in front cannot be known.
constexpr const char* kShellKeepsFrontApp =
    "GNOME Shell does not tell other programs which app is in front (only in its development "
    "mode), so whether this app is in front is unknown.";
constexpr const char* kDesktopKeepsFrontApp =
    "This desktop does not tell other programs which app is in front, so whether this app is in "
    "front is unknown.";

// GNOME Shell names the focused app where it lets callers introspect it; where it refuses (GNOME
// 43 does outside development mode), and where no shell answers, nothing is claimed either way.
void markFrontApp(std::vector<RunningInstance>& apps, const std::shared_ptr<DBusConnection>& bus,
                  const ProcessTable& table) {
  // Resets every app's active to unknown and gives them the note.
  const auto unknown = [&](const char* note) {
    for (auto& app : apps) {
      app.active.reset();
      app.activeNote = note;
    }
  };
  // KWin tells its scripts; a desktop with neither shell says nothing.
  const auto fromKWin = [&] {
    const auto pid = activePidFromKWin(*bus);
    if (!pid) return unknown(kDesktopKeepsFrontApp);
    // A pid of 0, no active window, leaves every app not active.
    for (auto& app : apps) app.active = *pid > 0 && partOf(*pid, app, table);
  };
  if (!bus) return unknown(kDesktopKeepsFrontApp);
  try {
    auto reply =
        bus->call("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                  "org.gnome.Shell.Introspect", "GetRunningApplications", nullptr, kBusTimeout);
    // Any other reply shape is treated as a desktop that does not tell.
    if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(a{sa{sv}})"))) {
      return unknown(kDesktopKeepsFrontApp);
    }
    const Variant list = reply.body.child(0);
    for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
      const Variant item = list.child(i);
      const Variant id = item.child(0);
      std::string appId = g_variant_get_string(id.get(), nullptr);
      // Shell ids carry ".desktop"; it is stripped so they compare with bundleId.
      if (appId.ends_with(".desktop")) appId.resize(appId.size() - 8);
      const Variant seats(
          g_variant_lookup_value(item.child(1).get(), "active-on-seats", G_VARIANT_TYPE("as")));
      // Only apps active on some seat are set true; the others are left as they were.
      if (!seats || g_variant_n_children(seats.get()) == 0) continue;
      for (auto& app : apps) {
        if (app.bundleId == appId) app.active = true;
      }
    }
  } catch (const DBusError& error) {
    // With no GNOME Shell on the bus, KWin is asked instead; any other bus error is read as the
    // shell refusing.
    if (error.serviceMissing()) return fromKWin();
    unknown(kShellKeepsFrontApp);
  } catch (const std::exception&) {
    unknown(kDesktopKeepsFrontApp);
  }
}

// A GApplication owns its id on the session bus and exports its actions there; "quit" is what its
// own Quit menu item and GNOME Shell's "Quit" run, so an app with unsaved work asks first.
bool activateQuitAction(const RunningInstance& app, const ProcessTable& table,
                        DBusConnection& bus) {
  // The id must be a well-known bus name, not a unique one such as ":1.42".
  if (!app.bundleId || g_dbus_is_name(app.bundleId->c_str()) == FALSE ||
      g_dbus_is_unique_name(app.bundleId->c_str()) != FALSE) {
    return false;
  }
  const std::string& id = *app.bundleId;
  try {
    // Only the app's own process may answer to its name: another program could own it.
    const auto owner =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", g_variant_new("(s)", id.c_str()), kBusTimeout);
    guint32 pid = 0;
    g_variant_get(owner.body.get(), "(u)", &pid);
    // A pid that is not the app's own process or unit means the name belongs to some other
    // program.
    if (!partOf(pid, app, table)) return false;
    const std::string path = LinuxRunningApps::applicationPath(id);
    const auto actions = bus.call(id, path, "org.gtk.Actions", "List", nullptr, kBusTimeout);
    const Variant names = actions.body.child(0);
    bool hasQuit = false;
    for (std::size_t i = 0; i < g_variant_n_children(names.get()) && !hasQuit; ++i) {
      hasQuit = std::string_view(g_variant_get_string(names.child(i).get(), nullptr)) == "quit";
    }
    if (!hasQuit) return false;
    // Activates "quit" with no parameter and no platform data.
    bus.call(id, path, "org.gtk.Actions", "Activate",
             g_variant_new("(sava{sv})", "quit", nullptr, nullptr), kBusTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// True once systemd accepts the stop job, in "replace" mode; that the app actually stops is not
// checked.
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

LinuxRunningApps::LinuxRunningApps(std::shared_ptr<const AppCatalog> catalog, DBusService& dbus,
                                   Options options)
    : catalog_(std::move(catalog)), dbus_(dbus), options_(std::move(options)) {}

// "org.gnome.TextEditor" gives "/org/gnome/TextEditor", and "com.example.my-app" gives
// "/com/example/my_app".
std::string LinuxRunningApps::applicationPath(std::string_view appId) {
  // GApplication's own rule: dots become slashes, and anything else not allowed in a path an
  // underscore.
  std::string path = "/";
  for (const char c : appId) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    path += c == '.' ? '/' : plain ? c : '_';
  }
  return path;
}

// Walks the path below the user's service manager and keeps the innermost app unit. For
// ".../app.slice/app-gnome-org.gnome.Terminal-1234.scope", "app.slice" is skipped, the scope body
// "gnome-org.gnome.Terminal-1234" loses its random field, and the last dash field
// "org.gnome.Terminal" is the id.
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
    // A dash inside an id is escaped as "\x2d", so the last real dash still separates it;
    // unescaping happens after the split.
    const std::string id = unescaped(dash == std::string_view::npos ? body : body.substr(dash + 1));
    if (id.empty()) continue;
    found = AppUnit{std::string(part), id};
  }
  return found;
}

bool LinuxRunningApps::zulmoProgram(std::string_view path) {
  const std::string name = fileName(path);
  // Matches "zulmo" and names starting "zulmo-".
  return name == "zulmo" || name.starts_with("zulmo-");
}

std::vector<RunningInstance> LinuxRunningApps::running() const {
  const EntryMatcher matcher(catalog_->entries());
  const Self self;
  const ProcessTable table(options_.cgroups, self);
  // When the X11 path works, it returns here, and markFrontApp is not called; a failed connection
  // or client list falls back to processes.
  if (const auto display = x11Display()) {
    if (auto x11 = X11ClientList::connect(*display)) {
      if (auto windows = x11->clients()) return fromWindows(std::move(*windows), matcher, table);
    }
  }
  auto apps = fromProcesses(matcher, table);
  markFrontApp(apps, dbus_.bus(DBusConnection::Bus::session), table);
  return apps;
}

// Each step is tried only if the gentler one before it did not apply; every step reads a fresh
// table, so a reused pid is checked again.
QuitRequest LinuxRunningApps::requestQuit(const RunningInstance& app) const {
  if (!app.mayQuit) return QuitRequest::none;
  // Look again: the process may have gone, and its pid been reused, since the list was made.
  const Self self;
  const ProcessTable table(options_.cgroups, self);
  const Process* main = app.pid ? table.find(*app.pid) : nullptr;
  if (main != nullptr && main->zulmo) return QuitRequest::none;
  if (!app.windows.empty()) {
    if (const auto display = x11Display()) {
      if (auto x11 = X11ClientList::connect(*display)) {
        // Closing windows counts as asked whether or not the app then quits.
        x11->close(app.windows);
        return QuitRequest::asked;
      }
    }
  }
  if (app.unit) {
    // A unit holding a Zulmo process is never stopped, since stopping it would stop Zulmo as well.
    for (const auto& [pid, process] : table.all()) {
      if (process.zulmo && process.unit && process.unit->name == *app.unit) {
        return QuitRequest::none;
      }
    }
  }
  const auto bus = dbus_.bus(DBusConnection::Bus::session);
  if (bus && activateQuitAction(app, table, *bus)) return QuitRequest::asked;
  if (bus && main != nullptr && closeThroughKWin(main->pid, *bus)) return QuitRequest::asked;
  if (app.unit) {
    if (stopUnit(*app.unit, bus)) return QuitRequest::signalled;
    // If stopping the unit failed, SIGTERM goes only to a main process still in that unit.
    if (main == nullptr || !main->unit || main->unit->name != *app.unit) return QuitRequest::none;
  }
  if (main == nullptr) return QuitRequest::none;
  return ::kill(static_cast<pid_t>(main->pid), SIGTERM) == 0 ? QuitRequest::signalled
                                                             : QuitRequest::none;
}

}  // namespace zulmo
