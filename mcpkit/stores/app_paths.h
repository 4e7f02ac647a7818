#pragma once
// Where Zulmo keeps its files on this system.

#include <filesystem>

namespace zulmo {

// The app folder: $ZULMO_DATA_DIR, else $XDG_DATA_HOME/Zulmo, else ~/.local/share/Zulmo.
std::filesystem::path appDataDirectory();
// The settings folder: $ZULMO_CONFIG_DIR, else $XDG_CONFIG_HOME/Zulmo, else ~/.config/Zulmo.
std::filesystem::path appConfigDirectory();

}  // namespace zulmo
