/*
 * Builds the AppPaths folders from the platform's app folders and an absolute XDG_RUNTIME_DIR, or
 * puts all of them under one root.
 */
#include "mcpkit/stores/app_paths.h"

#include <cstdlib>
#include <string>

namespace zulmo {
namespace {

// An unset variable reads as empty, which is not absolute.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

AppPaths AppPaths::fromEnvironment() {
  AppPaths paths{appDataDirectory(), appConfigDirectory(), {}};
  if (std::filesystem::path runtime = environment("XDG_RUNTIME_DIR"); runtime.is_absolute()) {
    paths.runtime = std::move(runtime);
  }
  return paths;
}

AppPaths AppPaths::under(const std::filesystem::path& root) {
  return AppPaths{root / "data", root / "config", {}};
}

}  // namespace zulmo
