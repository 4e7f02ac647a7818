#pragma once
// Zulmo's own folders by the environment's rules (XDG base directories), for the defaults of the
// settings that name a folder. AppPaths (stores/app_paths.h) is built from them.

#include <filesystem>

namespace zulmo {

// The app folder: $ZULMO_DATA_DIR, else $XDG_DATA_HOME/Zulmo, else ~/.local/share/Zulmo.
std::filesystem::path appDataDirectory();
// The settings folder: $ZULMO_CONFIG_DIR, else $XDG_CONFIG_HOME/Zulmo, else ~/.config/Zulmo.
std::filesystem::path appConfigDirectory();

}  // namespace zulmo
