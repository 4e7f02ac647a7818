#pragma once
// Where Zulmo keeps its files on this system.
//
// AppPaths is read from the environment once, where a program starts (AppInstance, a command-line
// verb), and handed to the stores and providers, which never read the environment for a folder.

#include <filesystem>

#include "mcpkit/core/app_folders.h"

namespace zulmo {

struct AppPaths {
  std::filesystem::path data;     // the app folder: token, clients, usage, activity record, notes
  std::filesystem::path config;   // settings.json
  std::filesystem::path runtime;  // $XDG_RUNTIME_DIR when absolute, else empty

  // The three folders by the rules below, read from the environment now.
  static AppPaths fromEnvironment();
  // Every folder in one place (a test's temporary folder): data and config are `root`/"data" and
  // `root`/"config"; no runtime folder.
  static AppPaths under(const std::filesystem::path& root);

  // The files kept in them.
  std::filesystem::path token() const { return data / "token"; }
  std::filesystem::path clients() const { return data / "clients.json"; }
  std::filesystem::path disabledTools() const { return data / "disabled-tools.json"; }
  std::filesystem::path usage() const { return data / "usage.json"; }
  std::filesystem::path audit() const { return data / "audit.jsonl"; }
  std::filesystem::path relayIdentity() const { return data / "relay.json"; }
  std::filesystem::path peers() const { return data / "peers.json"; }
  std::filesystem::path permissions() const { return data / "permissions.json"; }
  std::filesystem::path grants() const { return data / "grants.json"; }
  std::filesystem::path settings() const { return config / "settings.json"; }
};

}  // namespace zulmo
