/*
 * Tests AwakeProvider's three tools and SleepAssertion's timed hold, running each async call to
 * completion with test::runTask. Fixture wires a FakePowerAssertions into a SleepAssertion on an
 * IoThread's executor, then into an AwakeProvider. The provider's stored default, clock and time
 * formatter read Fixture fields, so a test can change storedDefault or now between calls. Checks
 * rest on the fake's alive and created counters and on the exact text each tool returns. One test
 * instead builds LogindPowerAssertions over a DBusService with both bus addresses pointed at
 * sockets that do not exist.
 */
#include "mcpkit/integrations/awake/awake_provider.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/awake/logind_power_assertions.h"
#include "tests/mcpkit/integrations/awake/awake_test_support.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Counts the assertions alive; refuses new ones while `refuse` is set.
class FakePowerAssertions : public PowerAssertions {
 public:
  // Assertions constructed and not yet destroyed; a value of 1 means a hold is in force.
  std::atomic<int> alive{0};
  // Counts only successful create calls, so a hold that replaces another shows as 2 while alive
  // stays 1.
  std::atomic<int> created{0};
  // These are atomics because the test thread reads them while SleepAssertion's timers run on the
  // IoThread.
  std::atomic<bool> refuse{false};

  // A refusal returns nullptr and counts nothing, which is how the tests make the system decline a
  // hold.
  std::unique_ptr<Assertion> create() override {
    if (refuse) return nullptr;
    ++created;
    return std::make_unique<Counted>(alive);
  }

 private:
  // Ties the counter to the assertion's lifetime, so destroying the returned unique_ptr is what
  // the tests see as letting go.
  class Counted : public Assertion {
   public:
    explicit Counted(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }

   private:
    // Refers to the owning fake's counter, so the fake must outlive every Counted; the shared_ptr
    // held by SleepAssertion keeps it alive.
    std::atomic<int>& alive_;
  };
};

// A fixed clock reading keeps the expected end times exact; for example, 90 minutes from here ends
// at 09:30:00Z.
const TimePoint kNow = *parseISO8601("2026-01-05T08:00:00Z");

// The provider's lambdas capture this, so a Fixture must stay where it was built and must not be
// copied or moved.
struct Fixture {
  test::IoThread io;
  std::shared_ptr<FakePowerAssertions> system = std::make_shared<FakePowerAssertions>();
  std::shared_ptr<SleepAssertion> assertion =
      std::make_shared<SleepAssertion>(system, io.executor());
  // A stored default of 0 falls back to 60 minutes, as the cases below show.
  std::int64_t storedDefault = 0;
  TimePoint now = kNow;
  AwakeProvider provider{assertion, [this] { return storedDefault; }, [this] { return now; },
                         [](TimePoint until) { return iso8601(until); }};

  // Throws if the arguments text is not valid JSON, and dereferences objectValue, so it must be a
  // JSON object.
  ToolResult call(const std::string& tool, const std::string& argumentsJSON = "{}") {
    const auto arguments = JSONValue::fromJSON(nlohmann::json::parse(argumentsJSON));
    return test::runTask(provider.call(tool, *arguments.objectValue()));
  }
  // Dereferences the first text, relying on the status tool always answering with text.
  std::string status() { return *call("mac_awake_status").firstText(); }
};

// Returns an empty string when there is no text, so a mismatch fails the expectation instead of
// dereferencing null.
std::string textOf(const ToolResult& result) {
  return result.firstText() != nullptr ? *result.firstText() : "";
}

TEST(AwakeProvider, ToolsInOrderWithTheirHints) {
  Fixture f;
  EXPECT_EQ(f.provider.toolNames(),
            (std::vector<std::string>{"keep_mac_awake", "let_mac_sleep", "mac_awake_status"}));
  const auto tools = f.provider.tools();
  EXPECT_TRUE(tools[0].annotations.empty());
  EXPECT_FALSE(tools[0].toJSON()["inputSchema"].contains("required"));
  EXPECT_EQ(tools[1].annotations.idempotentHint, true);
  EXPECT_EQ(tools[2].annotations.readOnlyHint, true);
  EXPECT_EQ(test::runTask(f.provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(textOf(f.call("keep_awake")), "Unknown tool \"keep_awake\".");
  EXPECT_EQ(AwakeProvider::defaultMinutesKey.name(), "awakeDefaultMinutes");
  // With no store to read from, the key yields its default of 60 minutes.
  EXPECT_EQ(AwakeProvider::defaultMinutesKey.read(nullptr), 60);
}

TEST(AwakeProvider, MinutesAreReadStrictly) {
  struct Case {
    const char* arguments;
    std::int64_t storedDefault;
    bool failed;
    std::string text;
  };
  // An explicit minutes value wins when it is an integer from 1 to 1440. The stored default is
  // used only when minutes is absent or null, and only if it is in range; 5000 and -3 fall back to
  // 60. Text such as "30", fractions and booleans fail as non-whole values.
  const Case cases[] = {
      {R"({"minutes": 1440})", 0, false,
       "This computer will stay awake for the next 1 day, until 2026-01-06T08:00:00Z."},
      {R"({"minutes": 90})", 0, false,
       "This computer will stay awake for the next 1 hour 30 minutes, until 2026-01-05T09:30:00Z."},
      {R"({"minutes": 1})", 0, false,
       "This computer will stay awake for the next 1 minute, until 2026-01-05T08:01:00Z."},
      {R"({})", 0, false,
       "This computer will stay awake for the next 1 hour, until 2026-01-05T09:00:00Z."},
      {R"({"minutes": null})", 0, false,
       "This computer will stay awake for the next 1 hour, until 2026-01-05T09:00:00Z."},
      {R"({})", 5000, false,
       "This computer will stay awake for the next 1 hour, until 2026-01-05T09:00:00Z."},
      {R"({})", -3, false,
       "This computer will stay awake for the next 1 hour, until 2026-01-05T09:00:00Z."},
      {R"({})", 45, false,
       "This computer will stay awake for the next 45 minutes, until 2026-01-05T08:45:00Z."},
      {R"({"minutes": 20})", 45, false,
       "This computer will stay awake for the next 20 minutes, until 2026-01-05T08:20:00Z."},
      {R"({"minutes": 0})", 0, true,
       "\"minutes\" has to be between 1 and 1440 (one day). You asked for 0."},
      {R"({"minutes": 1441})", 0, true,
       "\"minutes\" has to be between 1 and 1440 (one day). You asked for 1441."},
      {R"({"minutes": -5})", 0, true,
       "\"minutes\" has to be between 1 and 1440 (one day). You asked for -5."},
      {R"({"minutes": 30.5})", 0, true, "\"minutes\" has to be a whole number of minutes."},
      {R"({"minutes": "30"})", 0, true, "\"minutes\" has to be a whole number of minutes."},
      {R"({"minutes": true})", 0, true, "\"minutes\" has to be a whole number of minutes."},
  };
  for (const auto& c : cases) {
    // A fresh Fixture for each case keeps the alive count from carrying over.
    Fixture f;
    f.storedDefault = c.storedDefault;
    const auto result = f.call("keep_mac_awake", c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.arguments;
    EXPECT_EQ(textOf(result), c.text) << c.arguments;
    // A failed call must create no assertion at all.
    EXPECT_EQ(f.system->alive, c.failed ? 0 : 1) << c.arguments;
  }
}

// Validation runs before the current hold is touched: created stays 1 and the 10-minute hold
// survives.
TEST(AwakeProvider, ABadMinutesLeavesTheCurrentHoldAlone) {
  Fixture f;
  f.call("keep_mac_awake", R"({"minutes": 10})");
  EXPECT_TRUE(f.call("keep_mac_awake", R"({"minutes": 0})").failed());
  EXPECT_EQ(f.system->alive, 1);
  EXPECT_EQ(f.system->created, 1);
}

// At kNow+1min a 20-minute hold ends at 08:21. The counters, 2 created and 1 alive, show the first
// assertion was released.
TEST(AwakeProvider, ASecondHoldReplacesTheFirst) {
  Fixture f;
  f.call("keep_mac_awake", R"({"minutes": 10})");
  f.now = kNow + 1min;
  EXPECT_EQ(textOf(f.call("keep_mac_awake", R"({"minutes": 20})")),
            "This computer will stay awake for the next 20 minutes, until 2026-01-05T08:21:00Z.");
  EXPECT_EQ(f.system->alive, 1);
  EXPECT_EQ(f.system->created, 2);
  EXPECT_EQ(
      f.status(),
      R"({"awake_hold":true,"minutes_left":20,"source":"Zulmo","until":"2026-01-05T08:21:00Z"})");
}

// Releasing when nothing is held is not a failure; it only answers with different text.
TEST(AwakeProvider, LettingGoTwice) {
  Fixture f;
  f.call("keep_mac_awake", R"({"minutes": 10})");
  EXPECT_EQ(textOf(f.call("let_mac_sleep")), "This computer can fall asleep normally again.");
  EXPECT_EQ(f.system->alive, 0);
  const auto again = f.call("let_mac_sleep");
  EXPECT_FALSE(again.failed());
  EXPECT_EQ(textOf(again),
            "This computer was already free to fall asleep; nothing was holding it awake.");
}

TEST(AwakeProvider, StatusWithAndWithoutAHold) {
  Fixture f;
  EXPECT_EQ(f.status(),
            R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})");
  // A 90-second hold reports minutes_left 2, so part of a minute counts as a whole one.
  ASSERT_TRUE(test::runTask(f.assertion->holdFor(90s, kNow)));
  EXPECT_EQ(
      f.status(),
      R"({"awake_hold":true,"minutes_left":2,"source":"Zulmo","until":"2026-01-05T08:01:30Z"})");
  f.now = kNow + 5min;  // past its end before the timer came round: never negative
  EXPECT_EQ(
      f.status(),
      R"({"awake_hold":true,"minutes_left":0,"source":"Zulmo","until":"2026-01-05T08:01:30Z"})");
}

// After the refusal, alive is 0: the earlier 10-minute hold is released as well, and status
// reports no hold.
TEST(AwakeProvider, ARefusedHoldReportsItAndLeavesNoHold) {
  Fixture f;
  f.call("keep_mac_awake", R"({"minutes": 10})");
  f.system->refuse = true;
  const auto result = f.call("keep_mac_awake", R"({"minutes": 20})");
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(textOf(result), "This computer would not let Zulmo hold sleep off. Nothing changed.");
  EXPECT_EQ(f.system->alive, 0);
  EXPECT_EQ(f.status(),
            R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})");
}

// The 20ms timer fires on the IoThread, so eventually polls for release. Afterward letGo returns
// false because nothing is held.
TEST(SleepAssertion, TheTimerEndsTheHold) {
  Fixture f;
  ASSERT_TRUE(test::runTask(f.assertion->holdFor(20ms, kNow)));
  EXPECT_TRUE(test::eventually([&] { return f.system->alive == 0; }));
  EXPECT_EQ(f.status(),
            R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})");
  EXPECT_FALSE(test::runTask(f.assertion->letGo()));
}

// Each 1ms hold's timer can fire after the 10-minute hold has replaced it. Over 20 rounds, none of
// those timers may release the newer hold or change its end time.
TEST(SleepAssertion, AStaleTimerNeverEndsANewerHold) {
  Fixture f;
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(test::runTask(f.assertion->holdFor(1ms, kNow)));
    ASSERT_TRUE(test::runTask(f.assertion->hold(10, kNow)));
  }
  // Give any stale timer the time to fire; the newest hold stays.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.system->alive, 1);
  EXPECT_EQ(test::runTask(f.assertion->until()), kNow + 10min);
}

// alive is checked right after reset, so destroying SleepAssertion must release its assertion
// synchronously.
TEST(SleepAssertion, ReleasesItsHoldWhenDestroyed) {
  test::IoThread io;
  auto system = std::make_shared<FakePowerAssertions>();
  auto assertion = std::make_shared<SleepAssertion>(system, io.executor());
  ASSERT_TRUE(test::runTask(assertion->hold(10, kNow)));
  assertion.reset();
  EXPECT_EQ(system->alive, 0);
}

// No system bus at all: every tool answers with its own text.
TEST(AwakeProvider, EveryToolWithoutASystemBus) {
  // EnvGuard restores the variables afterward. Both bus addresses point at missing sockets, so no
  // real bus can be reached.
  test::EnvGuard env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket");
  test::IoThread io;
  // Only the stored-default lambda is given; the clock and formatter are left to the constructor's
  // defaults.
  AwakeProvider provider(
      std::make_shared<SleepAssertion>(
          std::make_shared<LogindPowerAssertions>(DBusService::of(io.executor())), io.executor()),
      [] { return std::int64_t{0}; });
  struct Case {
    const char* tool;
    bool failed;
    const char* text;
  };
  const Case cases[] = {
      {"keep_mac_awake", true,
       "This computer would not let Zulmo hold sleep off. Nothing changed."},
      {"let_mac_sleep", false,
       "This computer was already free to fall asleep; nothing was holding it awake."},
      {"mac_awake_status", false,
       R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})"},
  };
  for (const auto& c : cases) {
    // Each tool gets an empty arguments object.
    const auto result = test::runTask(provider.call(c.tool, {}));
    EXPECT_EQ(result.failed(), c.failed) << c.tool;
    EXPECT_EQ(textOf(result), c.text) << c.tool;
  }
}

// Berlin is UTC+1 in January and UTC+2 in July. So 13:30:59Z gives 14:30 with the seconds dropped,
// not rounded, and 22:05Z gives 00:05. With LC_ALL unset, LC_TIME=C decides the format.
TEST(AwakeProvider, ShortTimeIsTheLocalTimeOfDay) {
  test::TimeZoneGuard zone("Europe/Berlin");
  test::EnvGuard env;
  env.set("LC_ALL", std::nullopt);
  env.set("LC_TIME", "C");
  EXPECT_EQ(AwakeProvider::shortTime(*parseISO8601("2026-01-05T13:30:59Z")), "14:30");
  EXPECT_EQ(AwakeProvider::shortTime(*parseISO8601("2026-07-05T22:05:00Z")), "00:05");
}

}  // namespace
}  // namespace zulmo
