/*
 * Builds the health tool's two records and answers its calls. MacUptime::current turns the
 * source's boot time, or else its uptime, into a restart time and an elapsed count that human()
 * puts in words. MacHealth::current starts from that and adds power, disk, memory and identity
 * readings. HealthProvider::call picks the tool by name: mac_uptime is computed in place and
 * written as text by resultText(), while mac_status reads on the blocking pool and goes through a
 * JSON tree and jsonResult. An exception on either path becomes the same failure result.
 */
#include "mcpkit/integrations/health/health_provider.h"

#include <cmath>
#include <limits>
#include <utility>

#include "mcpkit/core/byte_count_format.h"
#include "mcpkit/core/json_text.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

// Readings beyond these would overflow the microsecond clock; no real system reports them.
constexpr std::int64_t kLatestBootTime = 100'000'000'000;  // about the year 5138
// Keeps the uptime fallback's uptime * 1e6 far inside the range std::llround returns.
constexpr double kLongestUptime = 1e11;

// Casting a double outside the int64 range is undefined, so values past the limit clamp to the
// extremes; NaN gives 0, and -3.7 gives -3.
std::int64_t truncatedSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  // Just under the int64 maximum of about 9.22e18, so any value that passes both checks casts
  // without overflow.
  constexpr double kLimit = 9.2e18;
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);  // toward zero
}

// Plural by count alone: (1, "day") gives "1 day", (3, "hour") gives "3 hours".
std::string amount(std::int64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

nlohmann::json Battery::toJSON() const { return {{"charging", charging}, {"percent", percent}}; }

nlohmann::json MacUptime::toJSON() const {
  return {
      {"uptime", uptime}, {"uptimeSeconds", uptimeSeconds}, {"lastRestart", dateText(lastRestart)}};
}

std::string MacUptime::resultText() const {
  // The boot time rarely changes: its text is kept, per thread.
  thread_local TimePoint restartShown{};
  // Each thread keeps its own copy, so no lock is needed. The empty check makes a thread's first
  // call format even when lastRestart equals the default TimePoint.
  thread_local std::string restartText;
  if (restartText.empty() || lastRestart != restartShown) {
    restartText = dateText(lastRestart);
    restartShown = lastRestart;
  }
  // Keys in snake case, sorted, as jsonResult writes them.
  std::string text;
  text.reserve(80 + uptime.size());
  // Must stay exactly what jsonResult(toJSON()) writes. A new field has to go here too, in sorted
  // snake-case key order.
  text += R"({"last_restart":)";
  appendJSONString(text, restartText);
  text += R"(,"uptime":)";
  appendJSONString(text, uptime);
  text += R"(,"uptime_seconds":)";
  appendJSONInteger(text, uptimeSeconds);
  text += '}';
  return text;
}

MacUptime MacUptime::current(const SystemStatusSource& source, TimePoint now) {
  using namespace std::chrono;
  TimePoint lastRestart = now;
  // A boot time is used only when positive and below kLatestBootTime. Otherwise a finite, bounded
  // uptime is tried. With neither, lastRestart stays now and the elapsed time is 0.
  if (const auto boot = source.bootTime(); boot && *boot > 0 && *boot < kLatestBootTime) {
    lastRestart = TimePoint{seconds{*boot}};
  } else if (const auto uptime = source.uptimeSeconds();
             uptime && std::isfinite(*uptime) && std::abs(*uptime) < kLongestUptime) {
    // An uptime of 3600.4 s puts lastRestart at now minus 3,600,400,000 microseconds.
    lastRestart = now - microseconds{std::llround(*uptime * 1e6)};
  }
  // Negative when now is before the boot time; human() then says "less than a minute" while
  // uptimeSeconds stays negative.
  const double elapsed = duration<double>(now - lastRestart).count();
  return MacUptime{human(elapsed), truncatedSeconds(elapsed), lastRestart};
}

std::string MacUptime::human(double seconds) {
  // A trace for 90061 s: 1 day, 1 hour and 1 minute are all nonzero, and the two-unit limit gives
  // "1 day 1 hour".
  const std::int64_t s = std::max<std::int64_t>(truncatedSeconds(seconds), 0);
  const std::pair<std::int64_t, const char*> amounts[] = {
      {s / 86400, "day"}, {(s / 3600) % 24, "hour"}, {(s / 60) % 60, "minute"}};
  std::string words;
  int kept = 0;
  for (const auto& [count, unit] : amounts) {
    // Zero units are skipped rather than ending the list, so 3 days, 0 hours and 5 minutes read "3
    // days 5 minutes".
    if (count < 1 || kept == 2) continue;
    if (kept++ > 0) words += " ";
    words += amount(count, unit);
  }
  return kept == 0 ? "less than a minute" : words;
}

nlohmann::json MacHealth::toJSON() const {
  nlohmann::json record = {{"uptime", uptime},
                           {"uptimeSeconds", uptimeSeconds},
                           {"lastRestart", dateText(lastRestart)},
                           {"batteryStatus", batteryStatus},
                           {"powerSource", powerSource},
                           {"freeDiskSpace", freeDiskSpace},
                           {"freeDiskSpaceBytes", freeDiskSpaceBytes},
                           {"memory", memory},
                           {"memoryPressure", memoryPressure},
                           {"osVersion", osVersion},
                           {"model", model},
                           {"hostName", hostName}};
  if (battery) record["battery"] = battery->toJSON();
  return record;
}

MacHealth MacHealth::current(const SystemStatusSource& source, TimePoint now) {
  MacUptime up = MacUptime::current(source, now);
  MacHealth health;
  health.uptime = std::move(up.uptime);
  health.uptimeSeconds = up.uptimeSeconds;
  health.lastRestart = up.lastRestart;

  const PowerReading power = source.power();
  health.battery = power.battery;
  if (power.battery) {
    // A battery at 91 percent that is charging reads "91%, charging".
    health.batteryStatus = std::to_string(power.battery->percent) + "%" +
                           (power.battery->charging ? ", charging" : "");
  } else {
    health.batteryStatus = "No battery";
  }
  // onBattery false covers both mains power and an unknown source, so both show "AC".
  health.powerSource = power.onBattery ? "Battery" : "AC";

  const std::uint64_t freeBytes = source.freeDiskBytes();
  health.freeDiskSpace = formatByteCount(freeBytes, ByteCountStyle::file);
  health.freeDiskSpaceBytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(freeBytes, std::numeric_limits<std::int64_t>::max()));
  health.memory = formatByteCount(source.physicalMemoryBytes(), ByteCountStyle::memory);
  health.memoryPressure = source.memoryPressure();
  health.osVersion = source.osVersion();
  health.model = source.model();
  health.hostName = source.hostName();
  return health;
}

HealthProvider::HealthProvider(std::shared_ptr<const SystemStatusSource> source, NowFunction now)
    : source_(std::move(source)), now_(std::move(now)) {}

std::vector<ToolDefinition> HealthProvider::tools() const {
  const auto readOnly = [](std::string name, std::string description) {
    ToolDefinition tool;
    tool.name = std::move(name);
    tool.description = std::move(description);
    tool.inputSchema = noArguments();
    tool.annotations.readOnlyHint = true;
    return tool;
  };
  return {
      readOnly("mac_status",
               "Check how this computer is doing right now: how long it has been on, when it last "
               "restarted, battery and power, free disk space, memory, operating system version, "
               "model and name."),
      readOnly("mac_uptime",
               "Check how long this computer has been on and when it last restarted.")};
}

Task<ToolResult> HealthProvider::call(std::string name, JSONObject) {
  const bool status = name == "mac_status";
  // Any other name is answered before the clock is read.
  if (!status && name != "mac_uptime") co_return unknownTool(name);
  // now is read once and passed down, so the restart time and the elapsed time come from the same
  // instant.
  const TimePoint now = now_();
  try {
    // The uptime is two small reads of /proc, cheaper here than a hop to the blocking pool and
    // back, and its answer is written without a JSON tree; the status also asks the disks, which
    // may stall.
    if (!status) co_return ToolResult::text(MacUptime::current(*source_, now).resultText());
  } catch (...) {
    co_return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
  // A named function object: g++ 12 destroys a temporary argument of a co_await twice.
  auto read = [source = source_, now] { return MacHealth::current(*source, now).toJSON(); };
  nlohmann::json record;
  try {
    // Exceptions from the reads or from toJSON are rethrown at this co_await and caught below.
    record = co_await runBlocking(std::move(read));
  } catch (...) {
    co_return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
  co_return jsonResult(record);
}

// Only reads are made and no system permission is asked for, so the state is always granted.
Task<PermissionState> HealthProvider::permissionState() { co_return PermissionState::granted; }

}  // namespace zulmo
