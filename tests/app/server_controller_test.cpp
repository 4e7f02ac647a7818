/*
 * Checks ServerController, the object through which the app's windows and control verbs start and
 * stop the MCP server and follow its face state, relay, nearby discovery, pairing, stored settings
 * and activity. The fixture fills ServerControllerParts with stores in a temporary folder and with
 * fakes: FakeTimers moves time by hand, FakeRelay registers names and hands out tunnels the test
 * reports through, and RecordingDnsSd notes what discovery was asked to do. Operations are
 * coroutines on the controller's executor; run drives one to its end on the test's io_context and
 * pump runs whatever is ready after a callback. Verbs go through handleControlCommand and
 * handleFaceCommand, which give a status and a text.
 */
#include "app/server_controller.h"
#include "app/controller_fields.h"
#include "app/server_controller_parts.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/activity_commands.h"
#include "app/client_setup.h"
#include "app/connection_test.h"
#include "app/control_commands.h"
#include "app/face_state.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/consent_gate.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/mesh/peer_address.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/support/oauth_apps.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_provider.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
using State = ControllerState;

// Time moved by hand.
class FakeTimers : public ControllerTimers {
 public:
  // A timer the controller set: when it falls due and what it runs. cancel only marks it, and
  // advance skips marked entries.
  struct Entry : Pending {
    std::chrono::milliseconds due;
    std::function<void()> fire;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };

  // The due time counts from the fake clock; entries stay in the list after they fire or are
  // cancelled.
  std::shared_ptr<Pending> after(std::chrono::milliseconds delay,
                                 std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>();
    entry->due = clock + delay;
    entry->fire = std::move(fire);
    entries.push_back(entry);
    return entry;
  }

  // Fake time as a steady_clock time point: the clock's count since that clock's epoch.
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(clock);
  }

  // Moves the clock, then fires each uncancelled entry now due, once, marking it first so it never
  // fires again. For example, after(700ms) set at 0: advance(699ms) fires nothing, then
  // advance(1ms) reaches 700 and fires it.
  void advance(std::chrono::milliseconds by) {
    clock += by;
    // Indexed, with the size read each round, because a callback can call after() and grow the
    // list; new entries already due fire in the same pass.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A copy of the pointer keeps the entry alive if push_back moves the vector's storage while
      // it fires.
      auto entry = entries[i];
      if (!entry->cancelled && entry->due <= clock) {
        entry->cancelled = true;
        entry->fire();
      }
    }
  }

  std::chrono::milliseconds clock{0};
  std::vector<std::shared_ptr<Entry>> entries;
};

// A relay that connects on request and reports what the test tells it.
class FakeRelay : public RelayLink {
 public:
  // A tunnel that counts connects and disconnects; `callback` is the controller's, which the test
  // calls to report the tunnel's state.
  class Client : public RelayTunnel {
   public:
    explicit Client(ConnectionCallback onConnection) : callback(std::move(onConnection)) {}
    Task<void> connect(std::string, std::string) override {
      ++connects;
      // The refusal is copied from FakeRelay when the tunnel is made, so a test sets it before the
      // controller makes one.
      if (!refusal.empty()) throw std::runtime_error(refusal);
      co_return;
    }
    Task<void> disconnect() override {
      ++disconnects;
      co_return;
    }
    ConnectionCallback callback;
    std::string refusal;  // connect() throws it when set
    int connects = 0;
    int disconnects = 0;
  };

  std::optional<RelayIdentity> load() override { return stored; }
  // A failing save leaves `stored` as it was, like a file that could not be written.
  std::error_code save(const RelayIdentity& identity) override {
    if (saveError) return saveError;
    stored = identity;
    return {};
  }
  // Registration always gives the enabled name fresh-name unless failRegistering is set.
  Task<RelayIdentity> registerName() override {
    if (failRegistering) throw std::runtime_error("The relay said no.");
    co_return RelayIdentity{"fresh-name", "secret", true};
  }
  // Only the latest tunnel is kept, so a test can tell a new tunnel by a changed pointer.
  std::shared_ptr<RelayTunnel> makeClient(RequestHandler, ConnectionCallback callback) override {
    client = std::make_shared<Client>(std::move(callback));
    client->refusal = refusal;
    return client;
  }
  // Built from the identity's name alone: the name oak gives host oak under the example domain,
  // with path /mcp.
  std::string publicURL(const RelayIdentity& identity) override {
    return "https://" + identity.name + ".example/mcp";
  }

  std::optional<RelayIdentity> stored;
  std::error_code saveError;  // save() gives it when set
  bool failRegistering = false;
  std::string refusal;
  std::shared_ptr<Client> client;
};

// What discovery was asked to do, and a way to report found computers.
struct RecordedDnsSd {
  bool browsing = false;
  // The outer optional says whether announcing is on; the inner one holds the URL passed, which
  // may be absent.
  std::optional<std::optional<std::string>> advertised;  // the "url", while announcing
  DnsSd::ResultsHandler results;
};
class RecordingDnsSd : public DnsSd {
 public:
  // MeshDiscovery makes its DnsSd through a factory, so each one writes into this record, which
  // the test holds.
  explicit RecordingDnsSd(std::shared_ptr<RecordedDnsSd> record) : record_(std::move(record)) {}
  void setHandlers(ResultsHandler results, AvailabilityHandler) override {
    // Kept so the test can hand in found computers.
    record_->results = std::move(results);
  }
  void startBrowsing() override { record_->browsing = true; }
  void stopBrowsing() override { record_->browsing = false; }
  void advertise(std::string, std::optional<std::string> url) override {
    record_->advertised = url;
  }
  void stopAdvertising() override { record_->advertised.reset(); }

 private:
  std::shared_ptr<RecordedDnsSd> record_;
};

class ServerControllerTest : public ::testing::Test {
 protected:
  // The only provider is a fake named reminders with the tools add_reminder and list_reminders.
  ServerControllerTest() {
    settings = std::make_shared<Settings>(folder / "settings.json");
    provider = std::make_shared<test::FakeProvider>(
        "reminders", std::map<std::string, test::FakeProvider::Tool>{
                         {"add_reminder", {R"({"id":"1"})", ToolResult::text("Added."), true}},
                         {"list_reminders", {}}});
  }

  // Each call builds a new controller over the same files, so a second make shows what the first
  // one stored.
  std::shared_ptr<ServerController> make() {
    ServerControllerParts parts;
    parts.settings = settings;
    parts.registry = std::make_shared<ToolRegistry>(
        std::vector<std::shared_ptr<ToolProvider>>{provider},
        std::make_shared<DisabledToolsStore>(folder / "disabled-tools.json"));
    parts.tokens = TokenStore(folder / "token");
    parts.stores = {usage, clients, audit};
    parts.relay = relay;
    parts.timers = timers;
    // New-app notices and taken-down connection requests are recorded for the tests to check.
    parts.notifyNewClient = [this](const std::string& name) { notified.push_back(name); };
    parts.portOverride = portOverride;
    parts.mesh = mesh;
    parts.oauth = oauth;
    parts.endConnectionRequest = [this](const std::string& id) { ended.push_back(id); };
    auto controller = ServerController::create(context.get_executor(), std::move(parts));
    // Each state announcement appends the state at that moment, so `states` holds the sequence the
    // observers saw.
    subscription = controller->observe([this, c = controller.get()](ServerController::Field field) {
      if (field == ServerController::Field::state) states.push_back(c->state());
    });
    return controller;
  }

  // Runs one operation on the controller's strand to its end.
  template <class Operation>
  void run(ServerController& controller, Operation operation) {
    // Set by the completion handler, which runs on the test's io_context.
    bool done = false;
    std::exception_ptr error;
    // Whatever the operation gives is dropped: the test reads the controller.
    boost::asio::co_spawn(
        controller.executor(),
        [&operation, &controller]() -> Task<void> { co_await operation(controller); },
        [&](std::exception_ptr e) {
          error = e;
          done = true;
        });
    // restart is needed because an earlier run or poll may have left the context stopped.
    context.restart();
    // Runs one handler at a time until the operation is done; if the context runs out of work
    // first, the operation waits on something that will never come, and the test fails instead of
    // spinning.
    while (!done) {
      if (context.run_one() == 0) {
        ASSERT_TRUE(done) << "the operation never finished";
      }
    }
    // A failure inside the operation fails the test that ran it.
    if (error) std::rethrow_exception(error);
  }
  // Runs only handlers already ready, without waiting; used after a callback that hands work to
  // the controller's executor.
  void pump() {
    context.restart();
    context.poll();
  }

  test::TempDir folder;
  boost::asio::io_context context;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<test::FakeProvider> provider;
  std::shared_ptr<AuditLog> audit = std::make_shared<AuditLog>(folder / "audit.jsonl");
  std::shared_ptr<UsageStore> usage = std::make_shared<UsageStore>(folder / "usage.json");
  std::shared_ptr<ClientStore> clients = std::make_shared<ClientStore>(folder / "clients.json");
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
  // 0 lets the system choose the port, so tests do not collide; some tests set a port or none.
  std::optional<std::uint16_t> portOverride = 0;
  // Left empty unless a test sets it before make.
  std::shared_ptr<MeshDiscovery> mesh;
  std::shared_ptr<OAuthServer> oauth;
  std::vector<std::string> notified;
  std::vector<std::string> ended;  // connection requests whose notification was taken down
  std::vector<State> states;
  ServerController::Subscription subscription;
};

TEST_F(ServerControllerTest, DefaultsWithNothingStored) {
  auto controller = make();
  // With nothing stored: port 4590, automatic start, new-app notices and announcing all on, and
  // the server stopped and not paused.
  EXPECT_EQ(controller->port(), 4590);
  EXPECT_TRUE(controller->autoStart());
  EXPECT_TRUE(controller->notifyOnNewClient());
  EXPECT_TRUE(controller->meshAdvertise());
  EXPECT_FALSE(controller->isPaused());
  EXPECT_EQ(controller->state(), State::stopped);
  EXPECT_EQ(controller->relayState(), RelayState::off);
  EXPECT_EQ(controller->token().size(), 64u);  // made at construction
  EXPECT_EQ(controller->endpoint(), "http://127.0.0.1:4590/mcp");
}

TEST_F(ServerControllerTest, AStoppedServerGivesThePortItWouldStartOn) {
  // --port wins over the stored port; --port 0 is known only once listening.
  struct Case {
    std::optional<std::uint16_t> override;
    std::string endpoint;
  };
  ASSERT_FALSE(settings->setValue("serverPort", 8123));
  // Traced: 9000 wins over the stored 8123, no override gives 8123, and 0 also shows 8123 while no
  // listener exists.
  for (const auto& c :
       {Case{9000, "http://127.0.0.1:9000/mcp"}, Case{std::nullopt, "http://127.0.0.1:8123/mcp"},
        Case{0, "http://127.0.0.1:8123/mcp"}}) {
    portOverride = c.override;
    auto controller = make();
    EXPECT_EQ(controller->endpoint(), c.endpoint);
    EXPECT_EQ(controller->shareEndpoint(), c.endpoint);
  }
}

TEST_F(ServerControllerTest, StoredValuesOfOddKinds) {
  struct Case {
    nlohmann::json port;
    std::uint16_t expected;
  };
  // Only a whole number from 1 to 65535 is taken: 0, -5, 70000, the string "8080" and 8080.5 all
  // fall back to 4590.
  for (const auto& [stored, expected] : std::vector<Case>{
           {0, 4590}, {-5, 4590}, {8080, 8080}, {70000, 4590}, {"8080", 4590}, {8080.5, 4590}}) {
    ASSERT_FALSE(settings->setValue("serverPort", stored));
    EXPECT_EQ(make()->port(), expected) << stored;
  }
  // Values of the wrong kind are ignored and leave the defaults; only the two real booleans here
  // take effect.
  ASSERT_FALSE(settings->setValue("autoStartServer", "no"));
  ASSERT_FALSE(settings->setValue("notifyOnNewClient", false));
  ASSERT_FALSE(settings->setValue("meshAdvertise", 0));
  ASSERT_FALSE(settings->setValue("zulmoPaused", true));
  auto controller = make();
  // "no" is a string, not a boolean, so automatic start stays on.
  EXPECT_TRUE(controller->autoStart());
  EXPECT_FALSE(controller->notifyOnNewClient());
  // 0 is a number, not false, so announcing stays on.
  EXPECT_TRUE(controller->meshAdvertise());
  EXPECT_TRUE(controller->isPaused());
}

TEST_F(ServerControllerTest, SettersStoreTheirKeys) {
  auto controller = make();
  // Each setter is a coroutine, so run drives it on the controller's executor.
  run(*controller, [](ServerController& c) { return c.setPort(8123); });
  run(*controller, [](ServerController& c) { return c.setAutoStart(false); });
  run(*controller, [](ServerController& c) { return c.setNotifyOnNewClient(false); });
  EXPECT_EQ(settings->value("serverPort"), nlohmann::json(8123));
  EXPECT_EQ(settings->value("autoStartServer"), nlohmann::json(false));
  EXPECT_EQ(settings->value("notifyOnNewClient"), nlohmann::json(false));
  // A new controller reads the stored port back.
  EXPECT_EQ(make()->port(), 8123);
}

// A settings file that cannot be written (here a folder in its place, which even root cannot
// replace): every setter and the pause verb say so instead of reporting success.
TEST_F(ServerControllerTest, ASettingThatCannotBeSavedIsReported) {
  // A folder where the settings file should be makes every write of it fail.
  std::filesystem::create_directory(folder / "settings.json");
  const std::string unsaved =
      "Zulmo could not save its settings to " + (folder / "settings.json").string() + ": ";
  using Setter = std::function<Task<std::error_code>(ServerController&)>;
  const std::pair<const char*, Setter> setters[] = {
      {"port", [](ServerController& c) { return c.setPort(8123); }},
      {"autoStart", [](ServerController& c) { return c.setAutoStart(false); }},
      {"notifyOnNewClient", [](ServerController& c) { return c.setNotifyOnNewClient(false); }},
      {"meshAdvertise", [](ServerController& c) { return c.setMeshAdvertise(false); }},
  };
  for (const auto& [what, set] : setters) {
    auto controller = make();
    std::error_code error;
    // The setter's error code is kept to check alongside lastError.
    run(*controller, [&](ServerController& c) -> Task<void> { error = co_await set(c); });
    EXPECT_TRUE(error) << what;
    ASSERT_TRUE(controller->lastError()) << what;
    // The message names the file and says the change lasts only for this run.
    EXPECT_TRUE(controller->lastError()->starts_with(unsaved)) << *controller->lastError();
    EXPECT_TRUE(controller->lastError()->ends_with(". The change holds only until Zulmo quits."))
        << *controller->lastError();
  }

  auto controller = make();
  // The server runs, so pause has something to pause and its reply describes a running server.
  run(*controller, [](ServerController& c) { return c.start(); });
  ControlReply reply;
  const auto pause = [&reply](ServerController& c) -> Task<void> {
    std::vector<std::string> line{"pause"};
    reply = co_await handleControlCommand(c, std::move(line));
  };
  run(*controller, pause);
  // The pause still takes effect, but the verb exits 1 with the save failure after the line that
  // says what state the server is in.
  EXPECT_EQ(reply.status, 1);
  EXPECT_TRUE(reply.text.starts_with(
      "Zulmo is running but paused, so apps cannot do jobs right now.\n" + unsaved))
      << reply.text;
  EXPECT_TRUE(controller->isPaused());  // for this run
  // Pausing again changes nothing and writes nothing: no failure to report.
  run(*controller, pause);
  EXPECT_EQ(reply.status, 0);
  // The verbs that change a setting exit 1 with the reason, a window's request too.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"nearby", "on"}, {"face", "set", "meshAdvertise", "on"}}) {
    // Verbs that change a setting, from the command line or a window's face command, exit 1 with
    // the save failure at the start of their text.
    run(*controller,
        [&](ServerController& c) -> Task<void> { reply = co_await handleFaceCommand(c, line); });
    EXPECT_EQ(reply.status, 1) << line[0];
    EXPECT_TRUE(reply.text.starts_with(unsaved)) << reply.text;
  }
  // Stopped so no listener is left open.
  run(*controller, [](ServerController& c) { return c.stop(); });
}

// Each control verb refuses the forms it does not take, in one line naming it, with status 2.
TEST_F(ServerControllerTest, ControlVerbsRefuseFormsTheyDoNotTake) {
  // Each line is a known verb with arguments it does not take, or a verb that does not exist.
  const std::vector<std::vector<std::string>> lines = {
      {"status", "now"},
      {"start", "now"},
      {"stop", "now"},
      {"pause", "1"},
      {"resume", "1"},
      {"undo"},
      {"tools", "all"},
      {"tool", "mac_uptime"},
      {"tool", "mac_uptime", "maybe"},
      {"key"},
      {"key", "--old"},
      {"relay", "sideways"},
      {"relay", "on", "now"},
      {"test-connection", "now"},
      {"endpoint", "now"},
      {"nearby", "maybe"},
      {"pair", "desk"},
      {"unpair"},
      {"settings"},
      {"audit", "verify"},
      {"nosuch"},
  };
  auto controller = make();
  for (const auto& line : lines) {
    ControlReply reply;
    run(*controller,
        [&](ServerController& c) -> Task<void> { reply = co_await handleControlCommand(c, line); });
    EXPECT_EQ(reply.status, 2) << line[0];
    // The same shape for all: the verb's name, then a fixed sentence pointing at the help.
    EXPECT_EQ(reply.text, "zulmo " + line[0] + ": wrong arguments; see zulmo --help.");
  }
  // None of the refused lines started or paused the server.
  EXPECT_FALSE(controller->isRunning());
  EXPECT_FALSE(controller->isPaused());
}

// A tool turned off must stay off after a restart: when disabled-tools.json cannot be written
// (a folder in its place, which even root cannot replace) `zulmo tool NAME off` says why and exits
// 1, and a restart finds the tool as the file says.
TEST_F(ServerControllerTest, ATurnedOffToolThatCannotBeSavedIsReported) {
  // Runs `tool add_reminder <state>` through the control verbs and gives the reply.
  const auto command = [this](ServerController& controller, std::string state) {
    ControlReply reply;
    std::vector<std::string> line{"tool", "add_reminder", std::move(state)};
    run(controller,
        [&](ServerController& c) -> Task<void> { reply = co_await handleControlCommand(c, line); });
    return reply;
  };
  // A folder holding an entry sits where the file should be, so writing the file fails.
  std::filesystem::create_directories(folder / "disabled-tools.json" / "in the way");
  auto controller = make();
  auto reply = command(*controller, "off");
  EXPECT_EQ(reply.status, 1);
  EXPECT_TRUE(reply.text.starts_with("Zulmo could not save " +
                                     (folder / "disabled-tools.json").string() + ": "))
      << reply.text;
  // The tool is named by its label and said to be still on.
  EXPECT_TRUE(reply.text.ends_with(". Add reminder is still on.")) << reply.text;
  // Neither this controller nor a new one reading the files shows the tool off.
  EXPECT_FALSE(controller->registry().isDisabled("add_reminder"));
  EXPECT_FALSE(make()->registry().isDisabled("add_reminder"));

  // With the folder gone the same verb succeeds, leaves no error, and a new controller reads the
  // tool as off.
  std::filesystem::remove_all(folder / "disabled-tools.json");
  controller = make();
  reply = command(*controller, "off");
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.text, "Add reminder is off.");
  EXPECT_EQ(controller->lastError(), std::nullopt);
  EXPECT_TRUE(make()->registry().isDisabled("add_reminder"));
}

// Turning the public address off when relay.json cannot be written: the verb says why and the
// address stays on, as it would after a restart.
TEST_F(ServerControllerTest, ARelaySwitchThatCannotBeSavedIsReported) {
  relay->stored = RelayIdentity{"oak", "s", true};
  auto controller = make();
  // The error is set after make, so loading succeeds and only the change fails.
  relay->saveError = std::make_error_code(std::errc::no_space_on_device);
  ControlReply reply;
  const std::vector<std::string> line{"relay", "off"};
  run(*controller,
      [&](ServerController& c) -> Task<void> { reply = co_await handleControlCommand(c, line); });
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(reply.text, "Zulmo could not save its public address: " +
                            std::make_error_code(std::errc::no_space_on_device).message() + ".");
  ASSERT_TRUE(controller->relayIdentity());
  EXPECT_TRUE(controller->relayIdentity()->enabled);
  // The fake's save returned before touching `stored`, so the stored identity still says enabled.
  EXPECT_TRUE(relay->stored->enabled);
}

TEST_F(ServerControllerTest, StartAndStopAreIdempotent) {
  auto controller = make();
  // A stop while stopped announces nothing.
  run(*controller, [](ServerController& c) { return c.stop(); });  // stop while stopped
  EXPECT_EQ(controller->state(), State::stopped);
  EXPECT_TRUE(states.empty());

  run(*controller, [](ServerController& c) { return c.start(); });
  EXPECT_TRUE(controller->isRunning());
  // Starting lasts until kStartPause of fake time has passed; the endpoint already shows the port
  // the system chose.
  EXPECT_EQ(controller->state(), State::starting);
  const auto endpoint = controller->endpoint();
  EXPECT_NE(endpoint, "http://127.0.0.1:0/mcp");
  run(*controller, [](ServerController& c) { return c.start(); });  // no second listener
  EXPECT_EQ(controller->endpoint(), endpoint);
  timers->advance(ServerController::kStartPause);
  EXPECT_EQ(controller->state(), State::running);

  run(*controller, [](ServerController& c) { return c.stop(); });
  EXPECT_FALSE(controller->isRunning());
  // The second start added no second starting.
  EXPECT_EQ(states, (std::vector<State>{State::starting, State::running, State::stopped}));
  // Started again in the same process, with a new service and listener.
  run(*controller, [](ServerController& c) { return c.start(); });
  EXPECT_TRUE(controller->isRunning());
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, PortInUseLeavesItStoppedWithTheReason) {
  // Bound and listening, so the controller's listener cannot take the port.
  const test::HeldPort holder(true);
  portOverride = holder.port();

  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(controller->state(), State::stopped);
  // The reason names the port and the system's message.
  EXPECT_EQ(controller->lastError(), "Zulmo could not listen on port " +
                                         std::to_string(*portOverride) +
                                         ": Address already in use.");
  // The face went to starting and straight back to stopped.
  EXPECT_EQ(states, (std::vector<State>{State::starting, State::stopped}));
}

TEST_F(ServerControllerTest, PauseIsNotedOnceAndStored) {
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  // Pausing twice writes one note to the activity log, not two.
  run(*controller, [](ServerController& c) { return c.setPaused(true); });
  run(*controller, [](ServerController& c) { return c.setPaused(true); });
  EXPECT_EQ(controller->state(), State::paused);
  EXPECT_EQ(settings->value("zulmoPaused"), nlohmann::json(true));
  auto report = audit->report(10);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].tool, "pause");
  // The activity list shows that single note.
  EXPECT_EQ(controller->activity().entries.size(), 1u);

  // resumeOrStart resumes a paused server, then does nothing to a running one.
  run(*controller, [](ServerController& c) { return c.resumeOrStart(); });
  run(*controller, [](ServerController& c) { return c.resumeOrStart(); });
  EXPECT_FALSE(controller->isPaused());
  EXPECT_EQ(audit->report(10).entries.size(), 2u);
  // The newest entry comes first, so entries[0] is the resume note.
  EXPECT_EQ(audit->report(10).entries[0].tool, "resume");
  run(*controller, [](ServerController& c) { return c.stop(); });
  // resumeOrStart starts a stopped one.
  run(*controller, [](ServerController& c) { return c.resumeOrStart(); });
  EXPECT_TRUE(controller->isRunning());
  run(*controller, [](ServerController& c) { return c.stop(); });
}

// Checks the hold on the busy face: when calls in flight fall to zero, busy stays for a hold (700
// ms of fake time here), and a new call cancels the pending settle.
TEST_F(ServerControllerTest, BusyHoldSequence) {
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  timers->advance(ServerController::kStartPause);
  states.clear();

  controller->apply(ServerEvent::inFlight(2));
  EXPECT_EQ(controller->state(), State::busy);
  controller->apply(ServerEvent::inFlight(0));
  // 300 ms into the hold, still busy.
  timers->advance(300ms);
  EXPECT_EQ(controller->state(), State::busy);
  controller->apply(ServerEvent::inFlight(1));  // cancels the pending settle
  timers->advance(500ms);
  EXPECT_EQ(controller->state(), State::busy);
  controller->apply(ServerEvent::inFlight(0));
  // The hold restarted at the last zero: after 699 ms still busy, at 700 ms running.
  timers->advance(699ms);
  EXPECT_EQ(controller->state(), State::busy);
  timers->advance(1ms);
  EXPECT_EQ(controller->state(), State::running);
  EXPECT_EQ(states, (std::vector<State>{State::busy, State::running}));  // no flicker

  // A call that ends while a hold is pending moves the end of the hold with it.
  states.clear();
  controller->apply(ServerEvent::inFlight(1));
  controller->apply(ServerEvent::inFlight(0));
  // The hold starts at 0; at 500 ms a call comes and goes, so the hold now ends at 1200 ms, not
  // 700: busy after 1199 ms, running at 1200 ms.
  timers->advance(500ms);
  controller->apply(ServerEvent::inFlight(1));
  controller->apply(ServerEvent::inFlight(0));
  timers->advance(699ms);
  EXPECT_EQ(controller->state(), State::busy);
  timers->advance(1ms);
  EXPECT_EQ(controller->state(), State::running);
  EXPECT_EQ(states, (std::vector<State>{State::busy, State::running}));

  // stop cancels the hold.
  controller->apply(ServerEvent::inFlight(1));
  controller->apply(ServerEvent::inFlight(0));
  run(*controller, [](ServerController& c) { return c.stop(); });
  // After the stop, moving time past the hold changes nothing, and the in-flight count is back to
  // 0.
  timers->advance(1s);
  EXPECT_EQ(controller->state(), State::stopped);
  EXPECT_EQ(controller->inFlight(), 0);
}

TEST_F(ServerControllerTest, NewClientNotifiesWhenWanted) {
  auto controller = make();
  // Notices are on by default, so the first app is announced; once they are turned off the second
  // is not.
  controller->apply(ServerEvent::newClient("Claude"));
  run(*controller, [](ServerController& c) { return c.setNotifyOnNewClient(false); });
  controller->apply(ServerEvent::newClient("Cursor"));
  EXPECT_EQ(notified, std::vector<std::string>{"Claude"});
  // Edits by hand count too, at the next new app.
  for (const bool on : {true, false}) {
    // The file is rewritten by hand; padding of different lengths makes the two writes differ in
    // size as well as content.
    test::writeText(folder / "settings.json",
                    nlohmann::json{{"notifyOnNewClient", on}, {"padding", on ? "x" : "yy"}}.dump());
    // Each new-app event reads the setting again: on announces the app, off does not.
    controller->apply(ServerEvent::newClient(on ? "Zed" : "Goose"));
    EXPECT_EQ(controller->notifyOnNewClient(), on);
  }
  // Only the first app and the one seen while the hand edit said on were announced.
  EXPECT_EQ(notified, (std::vector<std::string>{"Claude", "Zed"}));
}

TEST_F(ServerControllerTest, UndoAndItsFailureText) {
  auto controller = make();
  // The entry carries undo data, so it can be undone once.
  const auto entry =
      audit->record("Claude", "add_reminder", {}, ToolResult::text("Added."), R"({"id":"1"})");
  std::optional<std::string> message;
  run(*controller,
      [&](ServerController& c) -> Task<void> { message = co_await c.undo(entry.seq); });
  EXPECT_TRUE(message);
  EXPECT_EQ(controller->lastError(), std::nullopt);
  const auto& shown = controller->activity().entries;
  const auto undone = std::find_if(shown.begin(), shown.end(),
                                   [&](const ActivityEntry& e) { return e.seq == entry.seq; });
  ASSERT_NE(undone, shown.end());
  // After the undo the entry is no longer offered for undo.
  EXPECT_FALSE(undone->undoable);

  run(*controller,
      [&](ServerController& c) -> Task<void> { message = co_await c.undo(entry.seq); });
  // A second undo of the same entry gives nothing and leaves a non-empty error.
  EXPECT_FALSE(message);
  ASSERT_TRUE(controller->lastError());
  EXPECT_FALSE(controller->lastError()->empty());
  // The next undo clears it first.
  run(*controller, [&](ServerController& c) -> Task<void> { co_await c.undo(999); });
  // An unknown entry number leaves an error too.
  EXPECT_TRUE(controller->lastError());
}

TEST_F(ServerControllerTest, SetToolTurnsToolsOff) {
  auto controller = make();
  // Turning a tool off lists it in disabledTools and in the registry; turning it back on empties
  // the list.
  run(*controller, [](ServerController& c) { return c.setTool("list_reminders", false); });
  EXPECT_TRUE(controller->disabledTools().contains("list_reminders"));
  EXPECT_TRUE(controller->registry().isDisabled("list_reminders"));
  run(*controller, [](ServerController& c) { return c.setTool("list_reminders", true); });
  EXPECT_TRUE(controller->disabledTools().empty());
}

TEST_F(ServerControllerTest, PermissionsOfMissingProvidersAreNotApplicable) {
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.refreshPermissions(); });
  // Only a reminders provider exists, so location and notes read as notApplicable.
  EXPECT_EQ(controller->locationPermission(), PermissionState::notApplicable);
  EXPECT_EQ(controller->notesPermission(), PermissionState::notApplicable);
}

TEST_F(ServerControllerTest, RelayStates) {
  // A stored identity that is switched off.
  relay->stored = RelayIdentity{"oak", "s", false};
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  timers->advance(ServerController::kStartPause);
  // Switched off: no link, and the local endpoint is shared.
  EXPECT_EQ(controller->relayState(), RelayState::off);
  // While off, the shared endpoint is the local one, but the public address is still built from
  // the name.
  EXPECT_EQ(controller->shareEndpoint(), controller->endpoint());
  EXPECT_EQ(controller->publicAddress(), "https://oak.example/mcp");

  // Turning the relay on stores it enabled, starts a tunnel and holds the face at starting until
  // the tunnel reports.
  run(*controller, [](ServerController& c) { return c.setRelayEnabled(true); });
  EXPECT_TRUE(relay->stored->enabled);
  EXPECT_EQ(controller->relayState(), RelayState::connecting);
  EXPECT_EQ(controller->state(), State::starting);
  // The controller takes the report on its executor, so pump lets it act.
  relay->client->callback(true);
  pump();
  EXPECT_EQ(controller->relayState(), RelayState::connected);
  EXPECT_EQ(controller->state(), State::running);
  // Once connected, the public address is the one shared.
  EXPECT_EQ(controller->shareEndpoint(), "https://oak.example/mcp");
  relay->client->callback(false);
  pump();
  // A lost tunnel goes to retrying.
  EXPECT_EQ(controller->relayState(), RelayState::retrying);

  // A new name is registered and a new tunnel begins connecting.
  run(*controller, [](ServerController& c) { return c.getNewName(); });
  EXPECT_EQ(controller->relayIdentity()->name, "fresh-name");
  EXPECT_EQ(controller->relayState(), RelayState::connecting);

  relay->failRegistering = true;
  // A failed registration reports the relay's sentence and turns the relay off.
  run(*controller, [](ServerController& c) { return c.getNewName(); });
  EXPECT_EQ(controller->lastError(), "The relay said no.");
  EXPECT_EQ(controller->relayState(), RelayState::off);
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, ARelayThatCannotBeTriedIsReported) {
  // A stored identity that is switched on, so start tries the tunnel at once.
  relay->stored = RelayIdentity{"oak", "s", true};
  relay->refusal = "The relay address must name only a host and a port.";
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  pump();
  // The tunnel's refusal becomes lastError and the relay is off.
  EXPECT_EQ(controller->lastError(), relay->refusal);
  EXPECT_EQ(controller->relayState(), RelayState::off);
  timers->advance(ServerController::kStartPause);
  // The server itself still goes on to running.
  EXPECT_EQ(controller->state(), State::running);
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, RelayOnWithSettingsItCannotUseFailsWithTheReason) {
  // Switched off, so only the verb below tries the tunnel.
  relay->stored = RelayIdentity{"oak", "s", false};
  relay->refusal = "The relay address must name only a host and a port.";
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  ControlReply reply;
  run(*controller, [&reply](ServerController& c) -> Task<void> {
    std::vector<std::string> arguments{"relay", "on"};  // named: g++ 12 and lists in co_await
    reply = co_await handleControlCommand(c, std::move(arguments));
  });
  // The verb exits 1 with the tunnel's refusal as its text.
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(reply.text, relay->refusal);
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, ATunnelTakenElsewhereIsSaidAndCanBeTurnedOnAgain) {
  relay->stored = RelayIdentity{"oak", "s", true};
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  relay->client->callback(true);
  pump();
  // The tunnel reports that the address is in use on another computer.
  relay->client->callback(TunnelReport::takenElsewhere());
  pump();
  EXPECT_EQ(controller->relayState(), RelayState::taken);
  // The sentence the status shows for the taken state.
  EXPECT_EQ(relayStatusDetail(controller->relayState(), true),
            "Another computer is using this address.");
  // Kept to check that turning the address on again makes a new tunnel.
  const auto first = relay->client;

  ControlReply reply;
  run(*controller, [&reply](ServerController& c) -> Task<void> {
    std::vector<std::string> arguments{"relay"};  // named: g++ 12 and lists in co_await
    reply = co_await handleControlCommand(c, std::move(arguments));
  });
  // The relay verb's status text includes that sentence.
  EXPECT_NE(reply.text.find("Another computer is using this address."), std::string::npos);

  // Turned on again, a fresh tunnel tries.
  run(*controller, [](ServerController& c) { return c.getPublicAddress(); });
  EXPECT_NE(relay->client, first);
  EXPECT_EQ(controller->relayState(), RelayState::connecting);
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, NoRelayInThisBuild) {
  // With no relay the controller has none to use, and asking for a public address says it is
  // unavailable.
  relay = nullptr;
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.getPublicAddress(); });
  EXPECT_EQ(controller->lastError(), NullRelayLink::kUnavailable);
  EXPECT_EQ(controller->relayState(), RelayState::off);
}

// Names from the network and from apps, each through every place it is shown: `zulmo nearby` and
// list_nearby_macs (a look-alike or unsafe found name is not listed at all), the activity list and
// the consent notification (printable, no markup).
TEST_F(ServerControllerTest, NamesFromOutsideAreShownSafely) {
  struct Case {
    std::string name;
    bool listed;                 // found on the network: listed as it is
    std::string printed;         // in the activity list and `zulmo nearby`'s paired lines
    std::string inNotification;  // the app's name in the consent question
  };
  // Only names that come through unchanged are listed: a leading space, a tab, the escaped control
  // and format characters, shell characters and an apostrophe each keep a name off the list.
  // Printed text turns each control or format character into '?', while the consent name drops
  // them, trims the leading space and drops the angle brackets, so "<b>Bold</b>" becomes
  // "bBold/b".
  const std::vector<Case> cases = {
      {"Studio", true, "Studio", "Studio"},
      {" Studio", false, " Studio", "Studio"},
      {"Studio\t", false, "Studio?", "Studio"},
      {"Stu\u202edio", false, "Stu?dio", "Studio"},
      {"Esc\x1b[2J", false, "Esc?[2J", "Esc[2J"},
      {"C1\xc2\x9bx", false, "C1?x", "C1x"},
      {"$(reboot)", false, "$(reboot)", "$(reboot)"},
      {"`id`", false, "`id`", "`id`"},
      {"Bob's", false, "Bob's", "Bob's"},
      {"<b>Bold</b>", true, "<b>Bold</b>", "bBold/b"},
      {"\uff39\uff4f\uff55", true, "\uff39\uff4f\uff55", "\uff39\uff4f\uff55"},
  };
  auto dns = std::make_shared<RecordedDnsSd>();
  // This computer's own name is Me; each DnsSd the discovery makes records into dns.
  mesh = std::make_shared<MeshDiscovery>([] { return std::string("Me"); },
                                         [dns] { return std::make_unique<RecordingDnsSd>(dns); });
  auto controller = make();
  // Discovery is on and the nearby list watched, so browsing runs and the results handler is set.
  run(*controller, [](ServerController& c) { return c.setMeshEnabled(true); });
  controller->watchNearby(true);
  std::vector<BrowseResult> results;
  for (const auto& c : cases) results.push_back({c.name, std::string("https://x.example/mcp")});
  // Every name is found at the same address.
  dns->results(results);
  controller->refreshNearby();
  std::vector<std::string> listed;
  for (const auto& entry : nearbyComputers(controller->discoveredPeers(), {})) {
    listed.push_back(entry.name);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    // A name is listed only if it passes as it is.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), c.name) != listed.end(), c.listed);
    EXPECT_EQ(consentClientName(c.name), c.inNotification);
    EXPECT_EQ(printableText(c.name), c.printed);
  }

  // Paired entries (peers.json is the user's own file) are printed, never run: the suggested
  // command holds the name as one quoted shell word.
  std::vector<PairedPeer> paired;
  for (const auto& c : cases) paired.push_back({c.name, "https://x.example/mcp", "k"});
  // The paired list is written straight to peers.json, as a hand edit would.
  ASSERT_FALSE(PeerStore::save(paired, folder / "peers.json"));
  run(*controller, [](ServerController& c) {
    return c.setMeshEnabled(false);
  });  // the paired list alone, without a look around
  ControlReply reply;
  const std::vector<std::string> line{"nearby"};  // g++ 12 cannot take the braces in the co_await
  run(*controller,
      [&](ServerController& c) -> Task<void> { reply = co_await handleControlCommand(c, line); });
  for (const auto& c : cases) {
    // Each paired name appears on its own indented line in its printed form.
    EXPECT_NE(reply.text.find("\n  " + c.printed + ": paired, but at an address"),
              std::string::npos)
        << c.printed << "\n"
        << reply.text;
  }
  // The apostrophe is quoted the shell way: close the quote, an escaped quote, then open again.
  EXPECT_NE(reply.text.find("zulmo pair 'Bob'\\''s'"), std::string::npos) << reply.text;
  // Neither raw character from the escaped cases reaches the verb's output.
  EXPECT_EQ(reply.text.find('\x1b'), std::string::npos);
  EXPECT_EQ(reply.text.find("\u202e"), std::string::npos);

  // The activity list prints the apps' names the same way.
  for (const auto& c : cases) audit->record(c.name, "mac_status", {}, ToolResult::text("up"), {});
  test::EnvGuard env;
  // The activity command finds the data folder through this variable, so it reads the log this
  // test wrote.
  env.set("ZULMO_DATA_DIR", folder.path().string());
  std::ostringstream out, err;
  const std::vector<std::string> list{"audit", "list", "--limit", "50"};
  ASSERT_EQ(runActivityCommand(list, out, err), 0) << err.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out.str().find("\u202e"), std::string::npos);
  // The activity list prints names as printableText does.
  EXPECT_NE(out.str().find("Stu?dio"), std::string::npos) << out.str();
  // Stops watching so browsing ends with the test.
  controller->watchNearby(false);
}

TEST_F(ServerControllerTest, PairingTakesTheAddressFromTheCodeNeverFromTheNetwork) {
  auto dns = std::make_shared<RecordedDnsSd>();
  mesh = std::make_shared<MeshDiscovery>([] { return std::string("Me"); },
                                         [dns] { return std::make_unique<RecordingDnsSd>(dns); });
  // Relay settings under the example domain, which the pairing cases' addresses use.
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, std::string("https://relay.example")));
  ASSERT_FALSE(settings->set(RelayEndpoint::domainKey, std::string("example")));
  const auto file = folder / "peers.json";
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.setMeshEnabled(true); });
  controller->watchNearby(true);
  // Someone else on the network announces the name with an address of their own.
  dns->results({{"Studio", std::string("https://thief.example/mcp")}});
  const std::string key(64, 'b');
  // Builds a pairing code from a name, an address and a key.
  const auto code = [](std::string name, std::string endpoint, std::string peerKey) {
    return encodePairingCode({std::move(name), std::move(endpoint), std::move(peerKey)});
  };
  struct Case {
    const char* what;
    std::string pasted, chosen;
    std::optional<std::string_view> error;
    std::vector<PairedPeer> stored;
  };
  const std::vector<PairedPeer> paired{{"Studio", "https://studio.example/mcp", key}};
  // The cases run in order on one controller and build on each other. A key alone never pairs,
  // even for a found computer; codes with a plain http address or one on this machine are refused;
  // a code for another name is refused by name; a padded code whose name matches in another case
  // stores its own address, not the announced one; a blank entry keeps the pairing; a bare key for
  // a paired computer replaces only its key.
  const std::vector<Case> cases = {
      {"a key alone for a found computer", key, "Studio", ServerController::kNeedsPairingCode, {}},
      {"nothing", " \n", "", ServerController::kNeedsPairingCode, {}},
      {"an address in the clear",
       code("Studio", "http://studio.example/mcp", key),
       "",
       ServerController::kPairingAddressRefused,
       {}},
      {"an address on this machine",
       code("Studio", "https://127.0.0.1/mcp", key),
       "",
       ServerController::kPairingAddressRefused,
       {}},
      {"another computer's code than the one chosen",
       code("Attic", "https://attic.example/mcp", key),
       "studio",
       std::nullopt,
       {}},
      {"the code's address, whatever was announced",
       " " + code("Studio", "https://studio.example/mcp", key) + "\n", "STUDIO", std::nullopt,
       paired},
      {"a blank key never replaces a pairing", "  ", "studio", ServerController::kNeedsPairingCode,
       paired},
      {"a new key for a paired computer keeps its address",
       "  new-key\n",
       "studio",
       std::nullopt,
       {{"Studio", "https://studio.example/mcp", "new-key"}}},
  };
  for (const auto& c : cases) {
    run(*controller, [&c](ServerController& self) { return self.pair(c.pasted, c.chosen); });
    // This case's message holds both names, so it is checked on its own.
    if (std::string_view(c.what).starts_with("another")) {
      EXPECT_EQ(controller->lastError(), "That pairing code is for \"Attic\", not \"studio\".");
    } else {
      EXPECT_EQ(controller->lastError(),
                c.error ? std::optional<std::string>(*c.error) : std::nullopt)
          << c.what;
    }
    // The file and the controller's list must agree after every case.
    EXPECT_EQ(PeerStore::load(file), c.stored) << c.what;
    EXPECT_EQ(controller->pairedPeers(), c.stored) << c.what;
  }
  // Unpairing matches the name whatever its case.
  run(*controller, [](ServerController& c) { return c.unpair("studio"); });
  EXPECT_TRUE(controller->pairedPeers().empty());
  EXPECT_TRUE(PeerStore::load(file).empty());
  controller->watchNearby(false);
}

// peers.json that cannot be written: pairing and unpairing say why (the verbs exit 1 with it), and
// the list shown is the file's, never the change that was not saved. A folder that refuses writes
// (not for root, who writes anyway) and a folder in the file's place (for everyone).
TEST_F(ServerControllerTest, APairingThatCannotBeSavedIsReportedAndNotShown) {
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, std::string("https://relay.example")));
  ASSERT_FALSE(settings->set(RelayEndpoint::domainKey, std::string("example")));
  const auto file = folder / "peers.json";
  const std::string key(64, 'c');
  // Two codes with the same key, for two computers.
  const auto studio = encodePairingCode({"Studio", "https://studio.example/mcp", key});
  const auto attic = encodePairingCode({"Attic", "https://attic.example/mcp", key});
  // Runs a control verb line and gives its reply.
  const auto verb = [this](ServerController& controller, std::vector<std::string> line) {
    ControlReply reply;
    run(controller,
        [&](ServerController& c) -> Task<void> { reply = co_await handleControlCommand(c, line); });
    return reply;
  };
  struct Refusal {
    const char* what;
    std::function<void()> refuse;
    std::function<void()> allow;
  };
  // Each refusal makes peers.json unwritable and its matching allow undoes that.
  std::vector<Refusal> refusals = {
      {"a folder in the file's place",
       [&] {
         // The file is moved aside and a folder with an entry takes its place; allow removes the
         // folder and moves the file back.
         std::filesystem::rename(file, folder / "peers.aside");
         std::filesystem::create_directories(file / "in the way");
       },
       [&] {
         std::filesystem::remove_all(file);
         std::filesystem::rename(folder / "peers.aside", file);
       }},
  };
  // Root writes into a folder whatever its mode, so this refusal is tried only for other users.
  if (::geteuid() != 0) {
    const auto mode = std::filesystem::status(folder.path()).permissions();
    refusals.push_back({"a folder that refuses writes",
                        [&] {
                          // Read and search only, for the owner: no file in the folder can be made
                          // or renamed.
                          std::filesystem::permissions(folder.path(),
                                                       std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec);
                        },
                        [&, mode] { std::filesystem::permissions(folder.path(), mode); }});
  }
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    // Each refusal starts with no peers.json.
    std::filesystem::remove(file);
    auto controller = make();
    auto reply = verb(*controller, {"pair", std::string(kPairingCodeOption), studio});
    // Pairing with the first code succeeds while the file can be written.
    ASSERT_EQ(reply.status, 0) << reply.text;
    refusal.refuse();
    reply = verb(*controller, {"pair", std::string(kPairingCodeOption), attic});
    // Pairing a second computer fails with status 1 and a reason, which is also lastError.
    EXPECT_EQ(reply.status, 1);
    EXPECT_FALSE(reply.text.empty());
    EXPECT_EQ(controller->lastError(), reply.text);
    // The list shown is read back from the file, so the unsaved pairing is absent.
    EXPECT_EQ(controller->pairedPeers(), PeerStore::load(file));
    // Unpairing fails the same way and leaves the first pairing shown.
    reply = verb(*controller, {"unpair", "Studio"});
    EXPECT_EQ(reply.status, 1);
    EXPECT_EQ(controller->lastError(), reply.text);
    EXPECT_EQ(controller->pairedPeers(), PeerStore::load(file));
    refusal.allow();
    // The file as it was: Studio still paired, Attic never.
    run(*controller, [](ServerController& c) -> Task<void> {
      // Rereads peers.json on the controller's executor now that the file can be written again.
      c.refreshNearby();
      co_return;
    });
    ASSERT_EQ(controller->pairedPeers().size(), 1u);
    EXPECT_EQ(controller->pairedPeers().front().name, "Studio");
  }
}

TEST_F(ServerControllerTest, ShowsItsPairingCodeOnceItHasAPublicAddress) {
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, std::string("https://relay.example")));
  ASSERT_FALSE(settings->set(RelayEndpoint::domainKey, std::string("example")));
  auto controller = make();
  // No public address yet, so no code.
  EXPECT_EQ(controller->pairingCode("Desk"), std::nullopt);
  // Getting a public address registers the fake's name, so a code can now be made.
  run(*controller, [](ServerController& c) { return c.getPublicAddress(); });
  const auto code = controller->pairingCode("Desk");
  ASSERT_TRUE(code);
  // The code decodes to the given name, the public address and the controller's own key, and that
  // address is one the controller accepts from a peer.
  const auto decoded = decodePairingCode(*code);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "Desk");
  EXPECT_EQ(decoded->endpoint, controller->publicAddress());
  EXPECT_EQ(decoded->key, controller->fields().token);
  EXPECT_TRUE(controller->peerAddressAllowed(decoded->endpoint));
}

TEST_F(ServerControllerTest, NearbyDiscoveryFollowsTheSwitchesAndThePublicAddress) {
  auto dns = std::make_shared<RecordedDnsSd>();
  mesh = std::make_shared<MeshDiscovery>([] { return std::string("Me"); },
                                         [dns] { return std::make_unique<RecordingDnsSd>(dns); });
  // The stored identity is switched on, so there is a public address to announce.
  relay->stored = RelayIdentity{"me", "secret", true};
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  EXPECT_FALSE(controller->meshEnabled());  // off by default: nothing looked for or announced
  EXPECT_FALSE(dns->browsing);
  EXPECT_FALSE(dns->advertised);

  // Turning discovery on both looks around and announces the public address.
  run(*controller, [](ServerController& c) { return c.setMeshEnabled(true); });
  EXPECT_TRUE(dns->browsing);
  // Announced with the fake's public address for the name me.
  EXPECT_EQ(dns->advertised, std::optional<std::string>("https://me.example/mcp"));
  run(*controller, [](ServerController& c) { return c.setMeshAdvertise(false); });
  EXPECT_FALSE(dns->advertised);
  run(*controller, [](ServerController& c) { return c.setMeshAdvertise(true); });
  run(*controller, [](ServerController& c) { return c.setRelayEnabled(false); });
  EXPECT_FALSE(dns->advertised);  // no address to be reached at
  run(*controller, [](ServerController& c) { return c.setRelayEnabled(true); });
  EXPECT_TRUE(dns->advertised);

  // Stopping ends both looking and announcing.
  run(*controller, [](ServerController& c) { return c.stop(); });
  EXPECT_FALSE(dns->browsing);
  EXPECT_FALSE(dns->advertised);
  controller->watchNearby(true);  // the page looks while the server is stopped
  EXPECT_TRUE(dns->browsing);
  controller->watchNearby(false);
  EXPECT_FALSE(dns->browsing);
}

TEST_F(ServerControllerTest, AHandEditedPauseIsFollowed) {
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  timers->advance(ServerController::kStartPause);
  // Another program (an editor) rewrites the settings file.
  ASSERT_FALSE(Settings(settings->url()).setValue("zulmoPaused", true));
  // followPausedSetting reads the file again and the face turns to paused.
  controller->followPausedSetting();
  EXPECT_TRUE(controller->isPaused());
  EXPECT_EQ(controller->state(), State::paused);
  // Any read of the setting (the service reads it at every call) brings the change too.
  ASSERT_FALSE(Settings(settings->url()).setValue("zulmoPaused", false));
  // Reading the key through the controller's Settings picks up the change; pump lets the
  // controller act on it.
  EXPECT_FALSE(settings->get(MCPService::pausedKey));
  pump();
  EXPECT_FALSE(controller->isPaused());
  EXPECT_EQ(controller->state(), State::running);
  EXPECT_TRUE(audit->report(10).entries.empty());  // only the app's own switch writes a note
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, ClientsAreAssignedOnlyWhenTheyChange) {
  auto controller = make();
  int announced = 0;
  // Counts only announcements of the clients field.
  auto watch = controller->observe([&](ServerController::Field field) {
    if (field == ServerController::Field::clients) ++announced;
  });
  // A fixed time, so repeated refreshes see identical data.
  const TimePoint seen{std::chrono::seconds{1'800'000'000}};
  clients->markSeen("Claude", seen);
  run(*controller, [](ServerController& c) { return c.refreshClients(); });
  // The second refresh finds the same client and announces nothing.
  run(*controller, [](ServerController& c) { return c.refreshClients(); });
  ASSERT_EQ(controller->clients().size(), 1u);
  EXPECT_EQ(announced, 1);
  // A new last-seen time counts as a change.
  clients->markSeen("Claude", seen + std::chrono::seconds{5});  // another last-seen time
  run(*controller, [](ServerController& c) { return c.refreshClients(); });
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(controller->clients()[0].lastSeen, seen + std::chrono::seconds{5});
}

TEST_F(ServerControllerTest, UsageStartsEmptyAndFollowsTheStore) {
  auto controller = make();
  int announced = 0;
  auto watch = controller->observe([&](ServerController::Field field) {
    if (field == ServerController::Field::usage) ++announced;
  });
  // The recent window has its full length from the start, all zero.
  EXPECT_EQ(controller->usage().recent.size(), ServerController::kUsageWindow);
  EXPECT_EQ(controller->usage().total, 0);
  // The panes ask every 2 s: figures that did not change are not announced again.
  run(*controller, [](ServerController& c) { return c.refreshUsage(); });
  EXPECT_EQ(announced, 0);
  // One recorded call: the first refresh after it announces, the second does not.
  usage->record("mac_status", systemNow());
  run(*controller, [](ServerController& c) { return c.refreshUsage(); });
  run(*controller, [](ServerController& c) { return c.refreshUsage(); });
  EXPECT_EQ(controller->usage().total, 1);
  EXPECT_EQ(controller->usage().today, 1);
  EXPECT_EQ(announced, 1);
}

// Permission and default choices come through the provider's IntegrationAccess, per id.
TEST_F(ServerControllerTest, IntegrationsAreFilledThroughTheirAccess) {
  // The fake answers denied and would offer two choices.
  provider->permission = PermissionState::denied;
  provider->choices = {"Groceries", "Work"};
  auto controller = make();
  int announced = 0;
  auto watch = controller->observe([&](ServerController::Field field) {
    if (field == ServerController::Field::integrations) ++announced;
  });
  // Before anything was read, an integration that asks for consent has not been asked.
  EXPECT_EQ(controller->fields().permission("reminders"), PermissionState::notRequested);
  // Before any refresh, reminders reads as notRequested and health as notApplicable.
  EXPECT_EQ(controller->fields().permission("health"), PermissionState::notApplicable);

  run(*controller, [](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    co_await c.refreshChoices();
  });
  // Both refreshes together announce once.
  EXPECT_EQ(controller->fields().permission("reminders"), PermissionState::denied);
  // Not granted: the choices are not even read.
  EXPECT_TRUE(controller->fields().choices("reminders").empty());
  EXPECT_EQ(provider->choiceReads.load(), 0);
  EXPECT_EQ(announced, 1);

  provider->permission = PermissionState::granted;
  // Asking for access reads the permission again and, now granted, the choices too.
  run(*controller, [](ServerController& c) { return c.requestRemindersAccess(); });
  EXPECT_EQ(controller->fields().permission("reminders"), PermissionState::granted);
  EXPECT_EQ(controller->fields().choices("reminders"),
            (std::vector<std::string>{"Groceries", "Work"}));
  const int afterGrant = announced;
  run(*controller, [](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    co_await c.refreshReminderLists();
  });
  EXPECT_EQ(announced, afterGrant);  // nothing changed

  // Withdrawn: the choices go with it.
  provider->permission = PermissionState::denied;
  run(*controller, [](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    // The choices are cleared once the permission is gone.
    co_await c.refreshChoices("reminders");
  });
  EXPECT_TRUE(controller->fields().choices("reminders").empty());
  // An integration this build lacks is left alone.
  run(*controller, [](ServerController& c) { return c.requestAccess("notes"); });
  // notes is not among the providers, so asking for it adds no entry.
  EXPECT_EQ(controller->fields().integrations.count("notes"), 0u);
}

TEST_F(ServerControllerTest, ConnectionTestAgainstTheRunningServer) {
  // The connection test calls this uptime tool on the running server.
  provider->tool("mac_uptime", [](const JSONObject&) { return ToolResult::text("up"); });
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  ConnectionTestResult result;
  run(*controller,
      [&](ServerController& c) -> Task<void> { result = co_await c.testConnection(); });
  EXPECT_TRUE(result.ok) << result.text;
  // The text reports the round trip in milliseconds.
  EXPECT_TRUE(result.text.starts_with("Your computer answered. ")) << result.text;
  EXPECT_TRUE(result.text.ends_with(" ms.")) << result.text;

  // The key changed behind the controller's back: the server answers 401.
  TokenStore(folder / "token").regenerate();
  run(*controller,
      [&](ServerController& c) -> Task<void> { result = co_await c.testConnection(); });
  EXPECT_EQ(result, (ConnectionTestResult{false, ConnectionTest::kImproper}));
  run(*controller, [](ServerController& c) { return c.stop(); });
}

// A call that begins and ends before the strand hears of it still shows the busy face, held.
TEST_F(ServerControllerTest, ACallThatCameAndWentShowsBusy) {
  provider->tool("mac_uptime", [](const JSONObject&) { return ToolResult::text("up"); });
  auto controller = make();
  run(*controller, [](ServerController& c) { return c.start(); });
  timers->advance(ServerController::kStartPause);
  states.clear();
  // Each round's call starts and ends before pump lets the controller hear of it, yet the face
  // turns busy with nothing in flight.
  for (int round = 0; round < 2; ++round) {
    ConnectionTestResult result;
    run(*controller,
        [&](ServerController& c) -> Task<void> { result = co_await c.testConnection(); });
    ASSERT_TRUE(result.ok) << result.text;
    pump();
    EXPECT_EQ(controller->state(), State::busy);
    EXPECT_EQ(controller->inFlight(), 0);
  }
  // One hold covers both rounds; after it the face is running, with only two announcements in all.
  timers->advance(ServerController::kBusyHold);
  EXPECT_EQ(states, (std::vector<State>{State::busy, State::running}));
  run(*controller, [](ServerController& c) { return c.stop(); });
}

TEST_F(ServerControllerTest, ConnectionTestOfAddressesThatCannotWork) {
  // A port that refuses: bound, never listening.
  const test::HeldPort holder(false);
  // The address of that refusing port.
  const auto refused = "http://127.0.0.1:" + std::to_string(holder.port()) + "/mcp";

  auto controller = make();
  // Text, a scheme other than http, and plain http to a host off this machine are bad addresses; a
  // refused connection is unreachable.
  for (const auto& [url, text] : std::vector<std::pair<std::string, std::string>>{
           {"not an address", ConnectionTest::kBadAddress},
           {"ftp://127.0.0.1/mcp", ConnectionTest::kBadAddress},
           {"http://example.org/mcp", ConnectionTest::kBadAddress},  // plain HTTP elsewhere
           {refused, ConnectionTest::kUnreachable}}) {
    ConnectionTestResult result;
    run(*controller, [&](ServerController& c) -> Task<void> {
      // ConnectionTest::run is called directly with each address.
      result = co_await ConnectionTest::run(c.executor(), url, "key", false, {});
    });
    EXPECT_EQ(result, (ConnectionTestResult{false, text})) << url;
  }
}

TEST(ToolLabel, Cases) {
  // The first word is capitalised and later ones kept lower case, except that mac and macs become
  // computer and computers (not inside macintosh), on_device becomes on-device and ai becomes AI;
  // extra underscores vanish and the empty name stays empty.
  for (const auto& [name, label] :
       std::map<std::string, std::string>{{"ask_mac", "Ask computer"},
                                          {"mac_status", "Computer status"},
                                          {"list_nearby_macs", "List nearby computers"},
                                          {"keep_mac_awake", "Keep computer awake"},
                                          {"macintosh_x", "Macintosh x"},
                                          {"list_reminders", "List reminders"},
                                          {"ask_on_device_ai", "Ask on-device AI"},
                                          {"__mac__uptime_", "Computer uptime"},
                                          {"", ""}}) {
    EXPECT_EQ(ServerController::toolLabel(name), label) << name;
  }
}

// A connection request's time runs out without a word from anyone: it leaves the list and its
// notification is taken down, with no window open to ask.
TEST_F(ServerControllerTest, AConnectionRequestThatRunsOutIsTakenDown) {
  TimePoint now = systemNow();
  // The authorisation server reads the test's `now`, so both its clock and the fake timers are
  // moved by hand.
  oauth = std::make_shared<OAuthServer>(std::make_shared<GrantStore>(folder / "grants.json"),
                                        TokenFunction{}, nullptr, OAuthLimits{},
                                        [&now] { return now; });
  const auto controller = make();
  // Two connection requests, four minutes apart.
  const auto first = test::askToConnect(*oauth, "Claude");
  now += std::chrono::minutes(4);
  const auto second = test::askToConnect(*oauth, "ChatGPT");
  ASSERT_TRUE(first && second);
  // The controller picks them up on its executor.
  pump();
  ASSERT_EQ(controller->pendingConnections().size(), 2u);

  // Each round moves both clocks to the front request's expiry: that request leaves the list and
  // its id is passed to endConnectionRequest.
  for (const auto& [gone, left] : {std::pair{first->id, std::size_t{1}}, {second->id, 0}}) {
    const auto step = controller->pendingConnections().front().expires - now;
    now += step;
    // Rounded up to whole milliseconds so the fake timer is not left just short of the expiry.
    timers->advance(std::chrono::ceil<std::chrono::milliseconds>(step));
    pump();
    EXPECT_EQ(controller->pendingConnections().size(), left);
    EXPECT_EQ(ended.back(), gone);
  }
  // Each request was taken down exactly once.
  EXPECT_EQ(ended.size(), 2u);
}

}  // namespace
}  // namespace zulmo
