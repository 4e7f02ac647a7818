/*
 * Lists the Application desktop entries under the data folders and starts one through GIO.
 * entries() asks the folders_ callback for the folders at each call, walks each folder's
 * "applications" tree, sorts the .desktop files, turns each path into an id and passes the first
 * file for each id to readEntry, which fills a DesktopEntry from GDesktopAppInfo. launch() reloads
 * the entry from its stored path, so it shares nothing with entries() beyond that path.
 */
#include "mcpkit/integrations/apps/gio_app_catalog.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// Deleter for unique_ptrs owning a GObject: the object is unreferenced when the pointer leaves
// scope, on every early return too.
template <class T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Takes over a GLib-allocated string: it is copied and freed before the empty check, so an empty
// string is freed too and reported as nullopt, like null.
std::optional<std::string> owned(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  g_free(text);
  if (value.empty()) return std::nullopt;
  return value;
}

// Copies a string GLib keeps owning; null and empty both give nullopt.
std::optional<std::string> borrowed(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

// The program the entry starts, as /proc/PID/exe would show it.
std::optional<std::string> resolvedExecutable(GAppInfo* info) {
  const char* executable = g_app_info_get_executable(info);
  if (executable == nullptr || *executable == '\0') return std::nullopt;
  // The found path is a new GLib string, freed by owned(). It is then canonicalized so it compares
  // equal to /proc/PID/exe: a hit /usr/bin/foo linking to /opt/foo/foo gives /opt/foo/foo. If
  // resolving fails, the unresolved path is kept.
  auto path = owned(g_find_program_in_path(executable));
  if (!path) return std::nullopt;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(*path, error);
  return error ? *path : canonical.string();
}

// Exec split the way the desktop entry specification quotes it; field codes are left out ("%%" is
// a literal "%"), and any that stands for files or URLs is noted.
void readCommandLine(GAppInfo* info, DesktopEntry& entry) {
  const char* line = g_app_info_get_commandline(info);
  if (line == nullptr) return;
  gchar** argv = nullptr;
  // On a parse failure nothing is added and argv stays unset, so only the success path frees it.
  if (!g_shell_parse_argv(line, nullptr, &argv, nullptr)) return;
  for (gchar** arg = argv; *arg != nullptr; ++arg) {
    const std::string_view text(*arg);
    // An argument that is a lone field code such as "%U" is dropped; only f, F, u and U mark the
    // entry as taking files. A whole "%%" falls through and becomes "%".
    if (text.size() == 2 && text[0] == '%' && text[1] != '%') {
      if (std::string_view("fFuU").find(text[1]) != std::string_view::npos) entry.takesFiles = true;
      continue;
    }
    std::string argument;
    // Inside an argument "%%" gives "%" and any other "%x" is dropped with its letter: "--name=%c"
    // becomes "--name=" and "100%%" becomes "100%". A "%" at the very end is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size()) {
        if (text[i + 1] == '%') argument += '%';
        ++i;
        continue;
      }
      argument += text[i];
    }
    // argv[0] is stored too, as written in Exec, so the arguments after the program start at index
    // 1.
    entry.arguments.push_back(std::move(argument));
  }
  g_strfreev(argv);
}

std::optional<DesktopEntry> readEntry(const std::filesystem::path& file, std::string id) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  // A hidden entry gives nullopt after entries() has already claimed its id, which is how Hidden
  // masks the same id in later folders.
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
  GAppInfo* app = G_APP_INFO(info.get());
  DesktopEntry entry;
  entry.id = std::move(id);
  entry.name = g_app_info_get_name(app) ? g_app_info_get_name(app) : entry.id;
  // X-AppVersion is read only when X-AppImage-Version is absent or empty.
  entry.version = owned(g_desktop_app_info_get_string(info.get(), "X-AppImage-Version"));
  if (!entry.version)
    entry.version = owned(g_desktop_app_info_get_string(info.get(), "X-AppVersion"));
  entry.path = file.string();
  entry.listed = g_app_info_should_show(app);
  entry.startupWMClass = borrowed(g_desktop_app_info_get_startup_wm_class(info.get()));
  entry.executable = resolvedExecutable(app);
  readCommandLine(app, entry);
  return entry;
}

bool hasGraphicalSession() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Makes a GLib message end like a sentence: "No such file" becomes "No such file.". Text already
// ending in ".", "!" or "?" is kept, and an empty message gets a generic one.
std::string sentence(std::string text) {
  if (text.empty()) return "The app did not start.";
  if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

}  // namespace

GioAppCatalog::GioAppCatalog(DataFolders folders) : folders_(std::move(folders)) {}

std::vector<std::filesystem::path> GioAppCatalog::xdgDataFolders() {
  std::vector<std::filesystem::path> folders;
  // The user folder comes first: $XDG_DATA_HOME when absolute, else $HOME/.local/share when $HOME
  // is absolute, else no user folder at all.
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home == '/') {
    folders.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/') {
    folders.push_back(std::filesystem::path(user) / ".local/share");
  }
  std::string dirs;
  if (const char* list = std::getenv("XDG_DATA_DIRS"); list != nullptr && *list != '\0') {
    dirs = list;
  } else {
    dirs = "/usr/local/share/:/usr/share/";
  }
  std::stringstream parts(dirs);
  // Pieces are split at ":", so "/a::rel:/b" gives /a and /b.
  for (std::string part; std::getline(parts, part, ':');) {
    // Relative folders are not allowed: they would depend on where Zulmo was started.
    if (!part.empty() && part.front() == '/') folders.emplace_back(part);
  }
  return folders;
}

std::vector<DesktopEntry> GioAppCatalog::entries() const {
  std::vector<DesktopEntry> entries;
  // seen spans all folders, so an id found in an earlier folder shadows it in every later one.
  std::set<std::string> seen;
  for (const auto& folder : folders_()) {
    const auto applications = folder / "applications";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A missing "applications" folder sets error, and the loop never runs. An error part way
    // through stops that folder, keeping the files gathered so far.
    std::filesystem::recursive_directory_iterator it(
        applications, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      // is_regular_file follows symlinks; a file whose type cannot be read counts as not regular.
      if (it->path().extension() == ".desktop" && it->is_regular_file(ignored)) {
        files.push_back(it->path());
      }
    }
    // Directory order is arbitrary; file order keeps the result the same from call to call.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // applications/kde/foo.desktop gives the id "kde-foo".
      std::string id = file.lexically_relative(applications).string();
      // Drops the 8-character ".desktop" suffix that the extension check guaranteed.
      id.resize(id.size() - std::string_view(".desktop").size());
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before the file is read, so an unreadable or hidden file still blocks it
      // in later folders.
      if (!seen.insert(id).second) continue;
      if (auto entry = readEntry(file, std::move(id))) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<std::string> GioAppCatalog::launch(const DesktopEntry& entry) const {
  if (!hasGraphicalSession()) return "No desktop session is running to show it in.";
  // Loaded again from its path, since the file may have changed or gone after entries() read it.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.path.c_str()));
  if (!info) return "Its desktop entry can no longer be read.";
  // One /dev/null descriptor serves as standard input, output and error; UniqueFd closes Zulmo's
  // copy on return.
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return "Zulmo could not prepare the app's output.";
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the app through an intermediate child, so the
  // app is not Zulmo's child and nothing has to wait for it.
  const gboolean started = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
      null.get(), null.get(), null.get(), &error);
  if (started) return std::nullopt;
  // GLib's message, if any, is copied before the GError is freed.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return sentence(std::move(message));
}

}  // namespace zulmo
