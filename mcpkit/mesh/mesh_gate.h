#pragma once
// The Nearby Computers integration's own switch (the meshEnabled setting, off by default): while
// it is off, its tools count as turned off, so tools/list leaves them out and a call is refused
// like any turned-off tool. The user's own per-tool choices are kept underneath and apply again
// once it is on.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"

namespace zulmo {

class MeshGate : public DisabledTools {
 public:
  static inline const SettingKey<bool>& enabledKey = SettingKeys::meshEnabled;

  // `inner` may be null (nothing else turned off); `on` is read at every question.
  MeshGate(std::shared_ptr<DisabledTools> inner, std::set<std::string, std::less<>> tools,
           std::function<bool()> on);

  bool contains(std::string_view name) const override;
  std::set<std::string, std::less<>> snapshot() const override;
  // kNearbyOffRefusal for its tools while the switch is off.
  std::optional<std::string> refusal(std::string_view name) const override;
  [[nodiscard]] std::error_code set(const std::string& name, bool enabled) override;

 private:
  std::shared_ptr<DisabledTools> inner_;
  std::set<std::string, std::less<>> tools_;
  std::function<bool()> on_;
};

}  // namespace zulmo
