#pragma once
// DisabledToolsStore: tools the user turned off ("disabled-tools.json", a sorted array of names).
// Thread-safety: every operation is serialised by one mutex.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "mcpkit/core/disabled_tools.h"

namespace zulmo {

class DisabledToolsStore : public DisabledTools {
 public:
  // Loads an array of names (duplicates collapse, items that are no text are dropped); anything
  // else loads as empty.
  explicit DisabledToolsStore(std::filesystem::path url);
  static std::filesystem::path defaultURL();

  bool contains(std::string_view name) const override;
  std::set<std::string, std::less<>> snapshot() const override;
  // Saves only when the set changed; write failures are ignored (the set in memory stays the
  // truth).
  void set(const std::string& name, bool enabled) override;

 private:
  std::filesystem::path url_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> disabled_;
};

}  // namespace zulmo
