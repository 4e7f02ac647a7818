/*
 * Checks whether Claude Desktop is on this system by looking for one of its desktop entry files in
 * the XDG application folders, or for an executable file named claude-desktop in a PATH folder.
 * The folder lists come from the environment, with the XDG defaults filling in for unset
 * variables. The overload that takes folders does the actual looking, and the one without
 * arguments feeds it the environment's folders.
 */
#include "app/claude_desktop_presence.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace zulmo {

namespace {

// Uses `fallback` when the variable is unset or empty, and keeps only absolute parts: "/a::b:/c"
// gives /a and /c.
std::vector<std::filesystem::path> splitPaths(const char* text, const char* fallback) {
  std::vector<std::filesystem::path> paths;
  std::istringstream parts(text != nullptr && *text != '\0' ? text : fallback);
  std::string part;
  while (std::getline(parts, part, ':')) {
    if (!part.empty() && part.front() == '/') paths.emplace_back(part);
  }
  return paths;
}

}  // namespace

bool claudeDesktopInstalled(const std::vector<std::filesystem::path>& applicationFolders,
                            const std::vector<std::filesystem::path>& programFolders) {
  // The non-throwing overloads treat a folder that cannot be read as having no match, instead of
  // aborting the search.
  std::error_code error;
  for (const auto& folder : applicationFolders) {
    for (const auto& name : kClaudeDesktopEntries) {
      if (std::filesystem::is_regular_file(folder / name, error)) return true;
    }
  }
  for (const auto& folder : programFolders) {
    const auto program = folder / "claude-desktop";
    // A regular file alone is not enough; it must also be executable by this process.
    if (std::filesystem::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::filesystem::path> xdgApplicationFolders() {
  std::vector<std::filesystem::path> applications;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is ignored, as if unset.
  if (dataHome != nullptr && dataHome[0] == '/') {
    applications.emplace_back(std::filesystem::path(dataHome) / "applications");
  } else if (home != nullptr) {
    applications.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  for (const auto& folder :
       splitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    applications.push_back(folder / "applications");
  }
  return applications;
}

std::vector<std::filesystem::path> pathFolders() {
  return splitPaths(std::getenv("PATH"), "/usr/bin:/bin");
}

bool claudeDesktopInstalled() {
  return claudeDesktopInstalled(xdgApplicationFolders(), pathFolders());
}

}  // namespace zulmo
