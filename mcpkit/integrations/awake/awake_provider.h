#pragma once
// AwakeProvider ("awake"): keep this machine from idle sleep for a number of minutes, end that
// hold early, and report whether a hold is active. The hold itself is the shared SleepAssertion.
//
// No state of its own: calls may overlap; the SleepAssertion serialises them. The default length
// is asked at every call without minutes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/awake/sleep_assertion.h"

namespace zulmo {

// The answer of mac_awake_status.
struct AwakeStatus {
  bool awakeHold = false;
  std::optional<TimePoint> until;
  std::optional<std::int64_t> minutesLeft;  // rounded up, never below 0
  std::string source = "Zulmo";

  // All four keys; an absent until or minutesLeft as JSON null.
  nlohmann::json toJSON() const;

  static AwakeStatus status(std::optional<TimePoint> until, TimePoint now);
};

class AwakeProvider : public ToolProvider {
 public:
  // The hold length in minutes used when keep_mac_awake gets none; 60 when unset, and the tool
  // uses 60 for any stored value outside 1 to 1440.
  static inline const SettingKey<std::int64_t>& defaultMinutesKey =
      SettingKeys::awakeDefaultMinutes;

  static constexpr std::int64_t kLongest = 1440;
  static constexpr std::int64_t kFallbackMinutes = 60;

  using DefaultMinutes = std::function<std::int64_t()>;
  // The end time as the user reads it.
  using TimeOfDay = std::function<std::string(TimePoint)>;

  AwakeProvider(std::shared_ptr<SleepAssertion> assertion, DefaultMinutes defaultMinutes,
                NowFunction now = systemNow, TimeOfDay timeOfDay = shortTime);

  std::string name() const override { return "awake"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

  // A short local time of day in the user's locale (LC_TIME): "14:30", or "2:30 PM" where the
  // locale writes hours on a 12-hour clock.
  static std::string shortTime(TimePoint time);

 private:
  std::shared_ptr<SleepAssertion> assertion_;
  DefaultMinutes defaultMinutes_;
  NowFunction now_;
  TimeOfDay timeOfDay_;
};

}  // namespace zulmo
