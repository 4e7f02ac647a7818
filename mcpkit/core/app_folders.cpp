/*
 * Works out the data and settings folders from the environment. An app-specific override variable
 * wins, then an absolute XDG base directory with the app folder added, then a fixed path under the
 * home directory.
 */
#include "mcpkit/core/app_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zulmo {
namespace {

constexpr const char* kFolderName = "Zulmo";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::filesystem::path homeDirectory() {
  if (auto home = environment("HOME"); !home.empty()) return home;
  // sysconf may return -1 when there is no fixed limit, and a 16384-byte buffer is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir) {
    return result->pw_dir;
  }
  // No home at all: "/" makes every write fail visibly instead of landing in the working folder.
  return "/";
}

// `override`, else `xdgVariable`/Zulmo (XDG ignores relative values), else ~/`fallback`/Zulmo.
std::filesystem::path resolve(const char* overrideVariable, const char* xdgVariable,
                              const char* fallback) {
  if (auto path = environment(overrideVariable); !path.empty()) return path;
  // A relative or empty XDG value fails is_absolute() and falls through to the home-directory
  // path, while the override on the line above is taken as given, relative or not.
  if (std::filesystem::path xdg = environment(xdgVariable); xdg.is_absolute()) {
    return xdg / kFolderName;
  }
  return homeDirectory() / fallback / kFolderName;
}

}  // namespace

std::filesystem::path appDataDirectory() {
  return resolve("ZULMO_DATA_DIR", "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path appConfigDirectory() {
  return resolve("ZULMO_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

}  // namespace zulmo
