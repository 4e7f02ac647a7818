#pragma once
// DisabledToolsStore: tools the user turned off ("disabled-tools.json", a sorted array of names).
// Thread-safety: any thread. Reads take a short lock that no write holds: a change builds the new
// file, writes it with no lock a read needs, and only then takes effect.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {

class DisabledToolsStore : public DisabledTools {
 public:
  // Loads an array of names (duplicates collapse, items that are no text are dropped); anything
  // else loads as empty.
  // `env` writes the file (null: the plain file system).
  explicit DisabledToolsStore(std::filesystem::path url,
                              std::shared_ptr<const StoreEnv> env = nullptr);
  static std::filesystem::path defaultURL();

  bool contains(std::string_view name) const override;
  std::set<std::string, std::less<>> snapshot() const override;
  // Saves only when the set changed. A write that fails leaves the set as it was and gives the
  // error: a tool the user turned off must not come back on at the next start.
  [[nodiscard]] std::error_code set(const std::string& name, bool enabled) override;

 private:
  std::filesystem::path url_;
  std::shared_ptr<const StoreEnv> env_;
  std::mutex writeMutex_;  // one change at a time, from reading the set to publishing it
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> disabled_;
};

}  // namespace zulmo
