// The face verbs through a real instance's control socket: the state a face in another process
// reads (secrets left out), the settings and refreshes it asks for, and the forms it refuses.
#include "app/face_state.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_instance.h"
#include "app/control_socket.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Fixture running a real AppInstance whose data, config and runtime folders all sit in a temp
// home, so sendToRunningInstance(home / "data") finds that instance's control socket through the
// runtime folder set here.
class FaceVerbsTest : public ::testing::Test {
 protected:
  FaceVerbsTest() {
    // Both bus addresses point at a path that does not exist, so the instance cannot reach any bus
    // of the machine running the tests.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env.set("ZULMO_DATA_DIR", (home / "data").string());
    env.set("ZULMO_CONFIG_DIR", (home / "config").string());
    env.set("XDG_RUNTIME_DIR", home.path().string());
    auto opened =
        AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
    // std::get throws std::bad_variant_access when open returned its other alternative, which
    // fails the fixture before any test body runs.
    app = std::move(std::get<std::unique_ptr<AppInstance>>(opened));
  }
  ~FaceVerbsTest() override {
    // quit asks the instance to end and join then waits for it; join alone would wait on an
    // instance never told to stop.
    app->quit();
    app->join();
  }

  ControlReply send(const std::vector<std::string>& verb) {
    // A missing reply becomes status -1 with the text "no answer", so a check on status fails and
    // prints a reason instead of reading an empty optional.
    return sendToRunningInstance(home / "data", verb).value_or(ControlReply{-1, "no answer"});
  }
  FaceState state() {
    const auto reply = send({"face", "state"});
    EXPECT_EQ(reply.status, 0) << reply.text;
    // parse is called with exceptions off, so bad text yields a discarded value for
    // faceStateFromJSON to refuse; on refusal a default FaceState is returned so the test can go
    // on with the failure recorded.
    auto parsed = faceStateFromJSON(nlohmann::json::parse(reply.text, nullptr, false));
    EXPECT_TRUE(parsed.has_value()) << reply.text;
    return parsed.value_or(FaceState{});
  }

  test::TempDir home;
  test::EnvGuard env;
  std::unique_ptr<AppInstance> app;
};

TEST_F(FaceVerbsTest, StateFollowsTheVerbsAndCarriesNoSecret) {
  auto before = state();
  EXPECT_FALSE(before.isRunning);
  EXPECT_FALSE(before.tools.empty());
  // The state carries the current token, the same one the instance's token store gives.
  EXPECT_EQ(before.token, app->tokens().loadOrCreate());

  EXPECT_EQ(send({"start"}).status, 0);
  EXPECT_EQ(send({"face", "set", "port", "4599"}).status, 0);
  EXPECT_EQ(send({"face", "set", "notifyOnNewClient", "off"}).status, 0);
  EXPECT_EQ(send({"tool", "mac_uptime", "off"}).status, 0);
  EXPECT_EQ(send({"face", "refresh", "activity", "usage", "clients"}).status, 0);
  const auto after = state();
  EXPECT_TRUE(after.isRunning);
  EXPECT_EQ(after.port, 4599);
  EXPECT_FALSE(after.notifyOnNewClient);
  EXPECT_TRUE(after.disabledTools.contains("mac_uptime"));
  EXPECT_NE(after.endpoint.find("http://127.0.0.1:"), std::string::npos);
  // Only membership is checked, with std::find, so the order in which changedFields lists the four
  // fields does not matter.
  const auto changed = changedFields(before, after);
  for (const auto field : {ControllerField::isRunning, ControllerField::port,
                           ControllerField::notifyOnNewClient, ControllerField::disabledTools}) {
    EXPECT_NE(std::find(changed.begin(), changed.end(), field), changed.end())
        << static_cast<int>(field);
  }
  // Comparing a state with itself must report nothing, so a field that always differs would show
  // up here.
  EXPECT_TRUE(changedFields(after, after).empty());
}

TEST(FaceStateJSON, LeavesOutTheRelaySecretAndThePeersKeysAndReadsBackTheRest) {
  FaceState state;
  state.relayIdentity = RelayIdentity{"quiet-fox", "relay-secret-text", true};
  state.pairedPeers = {{"desk", "https://desk.example/mcp", "peer-key-text"}};
  state.discoveredPeers = {{"laptop", std::nullopt}};
  state.lastError = "Port 4590 is in use.";
  state.integrations["reminders"] = {PermissionState::denied, {}, std::string("refused")};
  state.usage.busiestDay = UsageSummary::Day{TimePoint(std::chrono::microseconds(1234)), 7};
  state.activity.entries.push_back({.seq = 3,
                                    .time = "2026-01-05T10:00:00Z",
                                    .client = "Claude",
                                    .tool = "add_reminder",
                                    .args = "{}",
                                    .outcome = "ok",
                                    .undoable = true});
  state.activity.chain = ChainStatus::broken(2);
  state.portOverride = 0;
  state.pairAgain = {"desk"};
  state.pendingConnections = {
      {"req-1", "Claude", "123 456", "claude.ai", TimePoint(std::chrono::microseconds(5678))}};
  state.connectedApps = {{"ChatGPT", "client-1", "chatgpt.com",
                          TimePoint(std::chrono::microseconds(10)),
                          TimePoint(std::chrono::microseconds(20))}};
  // The state filled in above is serialised, searched for the two secret strings, and then read
  // back.
  const auto text = toJSON(state).dump();
  EXPECT_EQ(text.find("relay-secret-text"), std::string::npos);
  EXPECT_EQ(text.find("peer-key-text"), std::string::npos);

  auto back = faceStateFromJSON(nlohmann::json::parse(text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->relayIdentity->name, "quiet-fox");
  EXPECT_TRUE(back->relayIdentity->secret.empty());
  EXPECT_TRUE(back->pairedPeers.front().key.empty());
  auto expected = state;
  expected.relayIdentity->secret.clear();
  expected.pairedPeers.front().key.clear();
  // With the two secrets cleared from the expected state, an empty changedFields shows the rest
  // came back intact; undoable, busiestDay and the three lists are also compared directly below.
  EXPECT_TRUE(changedFields(expected, *back).empty());
  EXPECT_TRUE(back->activity.entries.front().undoable);
  EXPECT_EQ(back->usage.busiestDay, state.usage.busiestDay);
  EXPECT_EQ(back->pairAgain, state.pairAgain);
  EXPECT_EQ(back->pendingConnections, state.pendingConnections);
  EXPECT_EQ(back->connectedApps, state.connectedApps);

  // Each of them alone is a change the face is told about.
  using F = ControllerField;
  auto answered = expected;
  answered.pendingConnections.clear();
  EXPECT_EQ(changedFields(expected, answered), std::vector<F>{F::pendingConnections});
  auto disconnected = expected;
  disconnected.connectedApps.clear();
  EXPECT_EQ(changedFields(expected, disconnected), std::vector<F>{F::connectedApps});
  auto repaired = expected;
  repaired.pairAgain.clear();
  // pairAgain has no field of its own: clearing it alone is reported as pairedPeers.
  EXPECT_EQ(changedFields(expected, repaired), std::vector<F>{F::pairedPeers});

  // A Zulmo of before these lists: read as none.
  auto older = toJSON(state);
  // JSON without these three keys still parses, and each list reads back empty.
  for (const char* name : {"pairAgain", "pendingConnections", "connectedApps"}) older.erase(name);
  const auto fromOlder = faceStateFromJSON(older);
  ASSERT_TRUE(fromOlder.has_value());
  EXPECT_TRUE(fromOlder->pendingConnections.empty());
  EXPECT_TRUE(fromOlder->connectedApps.empty());
}

TEST(FaceStateJSON, RefusesWhatIsNotAState) {
  // An array, an empty object, null and an object holding only an unknown key are all refused.
  for (const char* text : {"[]", "{}", "null", R"({"state": 99})"}) {
    EXPECT_FALSE(faceStateFromJSON(nlohmann::json::parse(text)).has_value()) << text;
  }
  auto wrong = toJSON(FaceState{});
  wrong["integrations"]["reminders"] = {
      {"permission", "Maybe"}, {"choices", {}}, {"refusal", nullptr}};
  // One integration with an unknown permission name, "Maybe", makes the whole state unreadable
  // rather than just that entry.
  EXPECT_FALSE(faceStateFromJSON(wrong).has_value());
}

TEST_F(FaceVerbsTest, RefusesFormsItDoesNotTake) {
  // Ports 0 and 70000 lie outside the accepted range and "12ab" is not a number; the connection
  // forms need exactly a known decision and one request id.
  const std::vector<std::vector<std::string>> forms = {
      {"face"},
      {"face", "state", "extra"},
      {"face", "set", "port", "0"},
      {"face", "set", "port", "70000"},
      {"face", "set", "port", "12ab"},
      {"face", "set", "autoStart", "maybe"},
      {"face", "set", "unknownSetting", "on"},
      {"face", "refresh", "everything"},
      {"face", "permission", "reminders", "Perhaps"},
      {"face", "undo", "x"},
      {"face", "connection", "allow"},
      {"face", "connection", "maybe", "req-1"},
      {"face", "connection", "allow", "req-1", "extra"},
      {"face", "launch"},
  };
  for (const auto& form : forms) {
    // Each form must be answered with status 2; the message prints the form's length and last word
    // to tell the forms apart.
    EXPECT_EQ(send(form).status, 2) << form.size() << " " << form.back();
  }
  // None of them changed the port.
  EXPECT_EQ(state().port, 4590);
}

}  // namespace
}  // namespace zulmo
