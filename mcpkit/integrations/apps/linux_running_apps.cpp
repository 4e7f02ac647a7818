#include "mcpkit/integrations/apps/linux_running_apps.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "mcpkit/integrations/apps/x11_client_list.h"

namespace zulmo {
namespace {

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

bool launcherProgram(const std::string& path) {
  static const std::set<std::string> kLaunchers = {
      "env",  "sh",   "bash",   "dash",     "zsh",        "ksh", "fish",       "flatpak",
      "snap", "sudo", "pkexec", "xdg-open", "gtk-launch", "gio", "kioclient5", "exo-open"};
  return kLaunchers.contains(std::filesystem::path(path).filename().string());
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

// The parent of `pid` from /proc/PID/stat ("pid (name) state ppid ..."); the name may hold
// spaces and parentheses, so the fields are read after the last ")".
std::optional<std::int64_t> parentOf(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* rest = line.c_str() + close + 1;
  char state = 0;
  long long parent = 0;
  if (std::sscanf(rest, " %c %lld", &state, &parent) != 2) return std::nullopt;
  return parent;
}

class EntryMatcher {
 public:
  explicit EntryMatcher(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) {
    // Listed entries first: a menu entry names an app better than a hidden helper entry.
    std::stable_partition(entries_.begin(), entries_.end(),
                          [](const DesktopEntry& entry) { return entry.listed; });
  }

  const DesktopEntry* forWindow(const ClientWindow& window,
                                const std::optional<std::string>& program) const {
    for (const auto& entry : entries_) {
      if (entry.startupWMClass && (*entry.startupWMClass == window.className ||
                                   *entry.startupWMClass == window.instanceName)) {
        return &entry;
      }
    }
    if (const DesktopEntry* entry = forProgram(program, false)) return entry;
    for (const auto& entry : entries_) {
      const auto id = lowered(entry.id);
      if ((!window.className.empty() && id == lowered(window.className)) ||
          (!window.instanceName.empty() && id == lowered(window.instanceName))) {
        return &entry;
      }
    }
    return nullptr;
  }

  const DesktopEntry* forProgram(const std::optional<std::string>& program, bool listedOnly) const {
    if (!program) return nullptr;
    for (const auto& entry : entries_) {
      if (listedOnly && !entry.listed) continue;
      if (entry.executable == program && !launcherProgram(*program)) return &entry;
    }
    return nullptr;
  }

 private:
  std::vector<DesktopEntry> entries_;
};

std::vector<RunningInstance> fromWindows(std::vector<ClientWindow> windows,
                                         const EntryMatcher& matcher) {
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
      const auto program = window.pid ? programOf(*window.pid) : std::nullopt;
      if (const DesktopEntry* entry = matcher.forWindow(window, program)) {
        instance.name = entry->name;
        instance.bundleId = entry->id;
      } else if (!window.className.empty()) {
        instance.name = window.className;
      }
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

std::vector<RunningInstance> fromProcesses(const EntryMatcher& matcher) {
  struct Process {
    std::int64_t pid;
    const DesktopEntry* entry;
  };
  std::vector<Process> processes;
  std::map<std::int64_t, const DesktopEntry*> entryOf;
  const uid_t user = ::getuid();
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user) continue;
    const std::int64_t pid = std::stoll(name);
    if (const DesktopEntry* entry = matcher.forProgram(programOf(pid), true)) {
      processes.push_back({pid, entry});
      entryOf[pid] = entry;
    }
  }
  std::sort(processes.begin(), processes.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  std::vector<RunningInstance> apps;
  for (const auto& process : processes) {
    const auto parent = parentOf(process.pid);
    if (parent) {
      const auto it = entryOf.find(*parent);
      if (it != entryOf.end() && it->second == process.entry) continue;
    }
    RunningInstance app;
    app.name = process.entry->name;
    app.bundleId = process.entry->id;
    app.pid = process.pid;
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace

LinuxRunningApps::LinuxRunningApps(std::shared_ptr<const AppCatalog> catalog)
    : catalog_(std::move(catalog)) {}

std::vector<RunningInstance> LinuxRunningApps::running() const {
  const EntryMatcher matcher(catalog_->entries());
  if (const auto display = x11Display()) {
    if (auto x11 = X11ClientList::connect(*display)) {
      if (auto windows = x11->clients()) return fromWindows(std::move(*windows), matcher);
    }
  }
  return fromProcesses(matcher);
}

void LinuxRunningApps::requestQuit(const RunningInstance& app) const {
  if (!app.windows.empty()) {
    if (const auto display = x11Display()) {
      if (auto x11 = X11ClientList::connect(*display)) {
        x11->close(app.windows);
        return;
      }
    }
  }
  if (app.pid && *app.pid > 0) ::kill(static_cast<pid_t>(*app.pid), SIGTERM);
}

}  // namespace zulmo
