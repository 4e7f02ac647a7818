/*
 * Tests the health provider and its uptime helper against a scripted status source and a fixed
 * clock. FakeSource returns whatever its fields hold and can throw from power(). callText builds a
 * fresh provider whose clock returns the given instant, runs one tool call to completion and
 * returns its first text. The tests check the human uptime wording and how the last restart is
 * derived from boot time or uptime. They also check the exact JSON of both tools, and that
 * failures come back as failed results rather than exceptions.
 */
#include "mcpkit/integrations/health/health_provider.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mcpkit/core/tool_args.h"
#include "tests/support/async.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// at parses a UTC literal from the test tables; epochSeconds turns one into whole seconds since
// the epoch, the form bootTime() returns.
TimePoint at(const char* utc) { return parseISO8601(utc).value(); }
std::int64_t epochSeconds(const char* utc) {
  return std::chrono::duration_cast<std::chrono::seconds>(at(utc).time_since_epoch()).count();
}

// The default fields describe a working machine, so each test sets only what it checks.
struct FakeSource : SystemStatusSource {
  std::optional<std::int64_t> boot;
  std::optional<double> uptime;
  PowerReading powerReading;
  std::uint64_t freeDisk = 245'270'000'000;
  std::uint64_t memoryBytes = 16ULL * 1024 * 1024 * 1024;
  std::string pressure = "normal";
  std::string os = "Debian GNU/Linux 12 (bookworm)";
  std::string modelName = "ThinkPad X1 Carbon Gen 11";
  std::string host = "studio";
  bool failPower = false;

  std::optional<std::int64_t> bootTime() const override { return boot; }
  std::optional<double> uptimeSeconds() const override { return uptime; }
  PowerReading power() const override {
    // Lets a test make a read fail, to see the provider turn the exception into a failed result.
    if (failPower) throw std::runtime_error("power supply folder vanished");
    return powerReading;
  }
  std::uint64_t freeDiskBytes() const override { return freeDisk; }
  std::uint64_t physicalMemoryBytes() const override { return memoryBytes; }
  std::string memoryPressure() const override { return pressure; }
  std::string osVersion() const override { return os; }
  std::string model() const override { return modelName; }
  std::string hostName() const override { return host; }
};

std::string callText(const std::shared_ptr<FakeSource>& source, TimePoint now,
                     const std::string& tool, bool* failed = nullptr) {
  // A new provider for every call, so each call sees exactly the source's current fields and the
  // fixed now.
  HealthProvider provider(source, [now] { return now; });
  const auto result = test::runTask(provider.call(tool, {}));
  if (failed) *failed = result.failed();
  // Gives an empty string when the result carries no text.
  return result.firstText() ? *result.firstText() : std::string();
}

TEST(MacUptimeTest, HumanWords) {
  struct Case {
    double seconds;
    const char* words;
  };
  // Only whole minutes count, and at most two non-zero amounts are named, largest first. For 7260,
  // 7200 is 2 hours and 60 is 1 minute. Negative times read as less than a minute.
  const Case cases[] = {
      {0, "less than a minute"},
      {59, "less than a minute"},
      {59.99, "less than a minute"},
      {60, "1 minute"},
      {61, "1 minute"},
      {120, "2 minutes"},
      {3600, "1 hour"},
      {7260, "2 hours 1 minute"},
      {86400, "1 day"},
      {90061, "1 day 1 hour"},       // the minute is the third amount
      {259500, "3 days 5 minutes"},  // a zero amount is skipped, not counted
      {266700, "3 days 2 hours"},
      {172800 + 7200 + 180, "2 days 2 hours"},
      {-30, "less than a minute"},
      {-90061, "less than a minute"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacUptime::human(c.seconds), c.words) << c.seconds;
}

TEST(MacUptimeTest, LastRestartFromBootTimeOrUptime) {
  const TimePoint now = at("2026-01-06T09:31:01Z");
  struct Case {
    const char* name;
    std::optional<std::int64_t> boot;
    std::optional<double> uptime;
    const char* lastRestart;
    std::int64_t seconds;
    const char* words;
  };
  // Boot time wins when it is set and not 0. In the first case uptime 5.0 is ignored, and now
  // minus boot is 90061 seconds, or 1 day 1 hour 1 minute 1 second, shown as its first two
  // amounts. With uptime 3600.75 the restart is now minus that span, shown to the second, and
  // uptime_seconds is the whole 3600. A boot 59 seconds after now gives -59, and with nothing
  // known the restart is now itself.
  const Case cases[] = {
      {"boot time", epochSeconds("2026-01-05T08:30:00Z"), 5.0, "2026-01-05T08:30:00Z", 90061,
       "1 day 1 hour"},
      {"uptime when no boot time", std::nullopt, 3600.75, "2026-01-06T08:31:00Z", 3600, "1 hour"},
      {"uptime when boot time is 0", 0, 60.0, "2026-01-06T09:30:01Z", 60, "1 minute"},
      {"clock before boot", epochSeconds("2026-01-06T09:32:00Z"), std::nullopt,
       "2026-01-06T09:32:00Z", -59, "less than a minute"},
      {"nothing known", std::nullopt, std::nullopt, "2026-01-06T09:31:01Z", 0,
       "less than a minute"},
  };
  for (const auto& c : cases) {
    FakeSource source;
    source.boot = c.boot;
    source.uptime = c.uptime;
    const auto uptime = MacUptime::current(source, now);
    EXPECT_EQ(iso8601(uptime.lastRestart), c.lastRestart) << c.name;
    EXPECT_EQ(uptime.uptimeSeconds, c.seconds) << c.name;
    EXPECT_EQ(uptime.uptime, c.words) << c.name;
  }
}

TEST(HealthProviderTest, MacStatusWritesEveryKeyInOrder) {
  auto source = std::make_shared<FakeSource>();
  source->boot = epochSeconds("2026-01-05T08:30:00Z");
  source->powerReading = {Battery{91, true}, false};
  // Keys come out sorted and all are present. 245270000000 free bytes read as 245.27 GB in decimal
  // units, while 16 × 1024³ bytes of memory read as 16 GB.
  EXPECT_EQ(
      callText(source, at("2026-01-06T09:31:01Z"), "mac_status"),
      R"json({"battery":{"charging":true,"percent":91},"battery_status":"91%, charging",)json"
      R"json("free_disk_space":"245.27 GB","free_disk_space_bytes":245270000000,"host_name":"studio",)json"
      R"json("last_restart":"2026-01-05T08:30:00Z","memory":"16 GB","memory_pressure":"normal",)json"
      R"json("model":"ThinkPad X1 Carbon Gen 11","os_version":"Debian GNU/Linux 12 (bookworm)",)json"
      R"json("power_source":"AC","uptime":"1 day 1 hour","uptime_seconds":90061})json");
}

TEST(HealthProviderTest, BatteryAndPowerSource) {
  struct Case {
    PowerReading power;
    const char* batteryKey;  // nullptr: no battery key at all
    const char* status;
    const char* source;
  };
  // A missing battery drops the battery key altogether, and battery_status adds ", charging" only
  // while charging. power_source follows the onBattery flag, not whether a battery exists.
  const Case cases[] = {
      {{std::nullopt, false}, nullptr, "No battery", "AC"},
      {{Battery{91, false}, false}, R"({"charging":false,"percent":91})", "91%", "AC"},
      {{Battery{91, true}, false}, R"({"charging":true,"percent":91})", "91%, charging", "AC"},
      {{Battery{7, false}, true}, R"({"charging":false,"percent":7})", "7%", "Battery"},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<FakeSource>();
    source->boot = epochSeconds("2026-01-05T08:30:00Z");
    source->powerReading = c.power;
    const auto record =
        nlohmann::json::parse(callText(source, at("2026-01-06T09:31:01Z"), "mac_status"));
    if (c.batteryKey) {
      EXPECT_EQ(record.at("battery").dump(), c.batteryKey);
    } else {
      EXPECT_FALSE(record.contains("battery"));
    }
    EXPECT_EQ(record.at("battery_status"), c.status);
    EXPECT_EQ(record.at("power_source"), c.source);
  }
}

TEST(HealthProviderTest, MacUptimeWritesItsThreeKeys) {
  auto source = std::make_shared<FakeSource>();
  // There is no boot time, so the restart is now minus 259500.4 seconds and uptime_seconds drops
  // the fraction. 259500 is 3 days and 300 seconds, with the zero hours skipped.
  source->uptime = 259500.4;
  EXPECT_EQ(
      callText(source, at("2026-01-06T09:31:01Z"), "mac_uptime"),
      R"({"last_restart":"2026-01-03T09:26:00Z","uptime":"3 days 5 minutes","uptime_seconds":259500})");
}

// The answer written without a JSON tree is the one jsonResult writes, also when the restart
// moves between two answers of one thread.
TEST(HealthProviderTest, MacUptimeTextIsTheRecordsJSON) {
  // The cases include negative seconds and a restart before the epoch, and the first case is
  // repeated after different ones have been written.
  const MacUptime cases[] = {
      {"3 days 5 minutes", 259500, at("2026-01-03T09:26:00Z")},
      {"less than a minute", -5, at("2026-01-06T09:31:06Z")},
      {"1 hour", 3600, at("1969-12-31T23:00:00Z")},
      {"3 days 5 minutes", 259500, at("2026-01-03T09:26:00Z")},
  };
  for (const auto& uptime : cases) {
    // The reference text is the same record written through toJSON and jsonResult.
    EXPECT_EQ(uptime.resultText(), *jsonResult(uptime.toJSON()).firstText())
        << iso8601(uptime.lastRestart);
  }
}

TEST(HealthProviderTest, FailuresAreResults) {
  auto source = std::make_shared<FakeSource>();
  bool failed = false;
  // An unknown tool name fails with the name quoted, instead of throwing.
  EXPECT_EQ(callText(source, systemNow(), "mac_stats", &failed), "Unknown tool \"mac_stats\".");
  EXPECT_TRUE(failed);

  source->failPower = true;
  // The exception's own text is not passed on; the result carries a fixed message.
  EXPECT_EQ(callText(source, systemNow(), "mac_status", &failed),
            "Could not read this computer's status.");
  EXPECT_TRUE(failed);
}

TEST(HealthProviderTest, ToolsAndPermission) {
  // No clock is given here, and none of these checks calls a tool.
  HealthProvider provider(std::make_shared<FakeSource>());
  EXPECT_EQ(provider.name(), "health");
  const auto tools = provider.tools();
  ASSERT_EQ(tools.size(), 2u);
  const char* const statusTool = R"({
    "name": "mac_status",
    "description": "Check how this computer is doing right now: how long it has been on, when it last restarted, battery and power, free disk space, memory, operating system version, model and name.",
    "inputSchema": {"type": "object", "properties": {}},
    "annotations": {"readOnlyHint": true}})";
  const char* const uptimeTool = R"({
    "name": "mac_uptime",
    "description": "Check how long this computer has been on and when it last restarted.",
    "inputSchema": {"type": "object", "properties": {}},
    "annotations": {"readOnlyHint": true}})";
  // Tool order is fixed, status first and then uptime; both take no arguments and are marked
  // read-only.
  EXPECT_EQ(tools[0].toJSON(), nlohmann::json::parse(statusTool));
  EXPECT_EQ(tools[1].toJSON(), nlohmann::json::parse(uptimeTool));
  // Both asking for the state and requesting permission give granted, with nothing to prompt.
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::granted);
}

TEST(HealthProviderTest, BatteryRecordHasSnakeCaseKeys) {
  // jsonResult also takes a Battery directly, writing its keys in sorted order.
  const auto battery = jsonResult(Battery{55, false});
  EXPECT_EQ(*battery.firstText(), R"({"charging":false,"percent":55})");
}

}  // namespace
}  // namespace zulmo
