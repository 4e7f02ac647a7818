#pragma once
// HealthProvider ("health"): how this machine is doing (mac_status) and how long it has been on
// (mac_uptime). It changes nothing, needs no permission and keeps no state: every call reads the
// system afresh through its SystemStatusSource, on the blocking pool. Its results are the records
// below as jsonResult (core/tool_args.h) writes them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/health/system_status_source.h"

namespace zulmo {

struct MacUptime {
  std::string uptime;              // in words, see human()
  std::int64_t uptimeSeconds = 0;  // truncated toward zero; negative when the clock is before boot
  TimePoint lastRestart;

  // Field names as keys (camel case), the date as iso8601.
  nlohmann::json toJSON() const;
  // The tool's answer: jsonResult(toJSON())'s text, written directly.
  std::string resultText() const;

  // lastRestart is the boot time, or now minus the uptime when the boot time is unknown (or
  // implausible); with neither it is now.
  static MacUptime current(const SystemStatusSource& source, TimePoint now);

  // The first two of days, hours, minutes that are at least 1 ("1 day 1 hour", "3 days 5 minutes",
  // "2 hours 1 minute"), or "less than a minute"; negative seconds count as 0.
  static std::string human(double seconds);
};

struct MacHealth {
  std::string uptime;
  std::int64_t uptimeSeconds = 0;
  TimePoint lastRestart;
  std::optional<Battery> battery;
  std::string batteryStatus;  // "91%", "91%, charging" or "No battery"
  std::string powerSource;    // "Battery" or "AC"
  std::string freeDiskSpace;  // formatByteCount, file style
  std::int64_t freeDiskSpaceBytes = 0;
  std::string memory;  // formatByteCount, memory style
  std::string memoryPressure;
  std::string osVersion;
  std::string model;
  std::string hostName;

  // Field names as keys (camel case), dates as iso8601, no "battery" key without a battery.
  nlohmann::json toJSON() const;

  // Takes the readings in the order the record lists them.
  static MacHealth current(const SystemStatusSource& source, TimePoint now);
};

class HealthProvider : public ToolProvider {
 public:
  explicit HealthProvider(std::shared_ptr<const SystemStatusSource> source,
                          NowFunction now = systemNow);

  std::string name() const override { return "health"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

 private:
  std::shared_ptr<const SystemStatusSource> source_;
  NowFunction now_;
};

}  // namespace zulmo
