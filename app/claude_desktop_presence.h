#pragma once
// Whether Claude Desktop is installed on this system: an application entry of its own in the XDG
// application folders (the distribution packages and Flatpak export one), or its program on PATH.

#include <filesystem>
#include <string>
#include <vector>

namespace zulmo {

// The desktop entry names Claude Desktop is known by.
inline const std::vector<std::string> kClaudeDesktopEntries{"claude-desktop.desktop",
                                                            "com.anthropic.claude-desktop.desktop",
                                                            "com.anthropic.Claude.desktop"};

// $XDG_DATA_HOME/applications and each of $XDG_DATA_DIRS/applications.
std::vector<std::filesystem::path> xdgApplicationFolders();
// The folders of $PATH.
std::vector<std::filesystem::path> pathFolders();

// Looks in $XDG_DATA_HOME/applications, each of $XDG_DATA_DIRS/applications and PATH.
bool claudeDesktopInstalled();
// The same over explicit folders, for tests.
bool claudeDesktopInstalled(const std::vector<std::filesystem::path>& applicationFolders,
                            const std::vector<std::filesystem::path>& programFolders);

}  // namespace zulmo
