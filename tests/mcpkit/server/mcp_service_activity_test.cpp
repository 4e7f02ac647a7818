/*
 * Tests how MCPService records activity for tool calls: the hash-chained audit log, per-day usage
 * counts and the store of client names. The fixture builds a FakeProvider with one tool that
 * succeeds and one that fails, stores in a temporary folder, and a service whose token getter
 * always returns "key" and whose pause flag is read from an atomic at each call. Helpers post
 * JSON-RPC bodies with matching headers, read audit entries back from the jsonl file, and sum
 * usage over all days. The tests cover concurrent calls on four threads, refused and failed calls,
 * and which client name each call is credited to, including session headers and name sanitising.
 */
#include "mcpkit/server/mcp_service.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "tests/mcpkit/activity/audit_chain_fixture.h"
#include "tests/support/async.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::FakeProvider;

// The failing tool's message. Audit outcomes of failed calls must equal it exactly.
constexpr const char* kFailure = "Zulmo could not save the note.";

class ServiceActivityTest : public ::testing::Test {
 protected:
  ServiceActivityTest() {
    // The first text given for each tool reappears as the audit snapshot when a call succeeds. It
    // is absent when the call fails, as the tests below check.
    provider_ = std::make_shared<FakeProvider>(
        "notes", std::map<std::string, FakeProvider::Tool>{
                     {"save_note", {R"({"id":"n1"})", ToolResult::text("Saved."), true}},
                     {"break_note", {R"({"id":"n2"})", ToolResult::failure(kFailure), true}}});
    stores_.usage = std::make_shared<UsageStore>(folder_ / "usage.json");
    stores_.audit = std::make_shared<AuditLog>(folder_ / "audit.jsonl");
    stores_.clients = std::make_shared<ClientStore>(folder_ / "clients.json");
    disabled_ = std::make_shared<DisabledToolsStore>(folder_ / "disabled-tools.json");
    // The pause lambda reads paused_ at each call, so tests flip it between calls without
    // rebuilding the service. Server events are discarded here.
    service_ = std::make_unique<MCPService>(
        std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{provider_},
                                       disabled_),
        []() -> std::optional<std::string> { return "key"; }, stores_,
        [this] { return paused_.load(); }, [](const ServerEvent&) {});
    service_->start();
  }

  // No Host, Origin or path is set; the service still answers these with 200, as every call in
  // this file expects.
  static HTTPRequest post(const nlohmann::json& body) {
    HTTPRequest request;
    request.method = "POST";
    request.headers.set("Authorization", "Bearer key");
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    return request;
  }
  // The arguments carry {"i": id}, which the audit records in name=value form, e.g. "i=1" for id
  // 1.
  static HTTPRequest toolCall(const std::string& name, int id) {
    return post({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", name}, {"arguments", {{"i", id}}}}}});
  }

  // Reads the jsonl file directly, one entry per line. A line that does not parse fails the test
  // and is skipped, so a later size check also shows the gap.
  std::vector<AuditEntry> entries() const {
    std::vector<AuditEntry> result;
    for (const auto& line : test::splitAtFeeds(test::readText(folder_ / "audit.jsonl"))) {
      auto entry = parseAuditEntry(line);
      EXPECT_TRUE(entry) << line;
      if (entry) result.push_back(std::move(*entry));
    }
    return result;
  }
  // snapshot() maps each day to per-tool counts. Summing over the days keeps the result
  // independent of the date the test runs on.
  std::int64_t uses(const std::string& tool) const {
    std::int64_t count = 0;
    for (const auto& [day, tools] : stores_.usage->snapshot()) {
      if (auto found = tools.find(tool); found != tools.end()) count += found->second;
    }
    return count;
  }
  // Every call uses id 1. Only the content texts and isError are rebuilt from the reply.
  ToolResult call(const std::string& name) {
    auto response = test::runTask(service_->handle(toolCall(name, 1)));
    EXPECT_EQ(response.status, 200);
    const auto body = nlohmann::json::parse(response.body.value_or("null"));
    ToolResult result;
    for (const auto& item : body["result"]["content"]) result.content.push_back({item["text"]});
    if (body["result"].contains("isError")) result.isError = body["result"]["isError"].get<bool>();
    return result;
  }

  test::TempDir folder_;
  std::shared_ptr<FakeProvider> provider_;
  MCPServiceStores stores_;
  std::shared_ptr<DisabledToolsStore> disabled_;
  // Atomic because the pause lambda is read from the four io_context threads in the concurrent
  // test.
  std::atomic<bool> paused_{false};
  std::unique_ptr<MCPService> service_;
};

TEST_F(ServiceActivityTest, ConcurrentCallsFormOneChainAndAreCounted) {
  // i runs from 1 to 500, and every i divisible by 3 calls break_note. That makes 166 failing
  // calls and 334 succeeding ones.
  constexpr int kCalls = 500;
  boost::asio::io_context context;
  std::atomic<int> answered{0};
  for (int i = 1; i <= kCalls; ++i) {
    // All 500 coroutines are spawned before any thread runs. The four threads then share one
    // io_context, so handle() calls interleave and audit appends must still form one ordered
    // chain.
    boost::asio::co_spawn(
        context,
        [&, i]() -> Task<void> {
          auto response =
              co_await service_->handle(toolCall(i % 3 ? "save_note" : "break_note", i));
          if (response.status == 200) ++answered;
        },
        [](std::exception_ptr error) { EXPECT_FALSE(error); });
  }
  std::vector<std::thread> threads;
  // run() returns once no spawned work remains, so joining the threads waits for all 500 calls.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context.run(); });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(answered, kCalls);

  const auto all = entries();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kCalls));
  // Walks the chain. The first entry's prevHash is "0", each later entry names the hash of the one
  // before, and seq runs from 1 to 500 with no gap, whichever thread wrote the entry.
  std::string previousHash = "0";
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(all[i].prevHash, previousHash);
    previousHash = all[i].hash;
    if (all[i].tool == "break_note") {
      EXPECT_EQ(all[i].outcome, kFailure);
      EXPECT_FALSE(all[i].snapshot) << "a failed call keeps no snapshot";
    } else {
      EXPECT_EQ(all[i].outcome, "ok");
      EXPECT_EQ(all[i].snapshot, R"({"id":"n1"})");
    }
  }
  EXPECT_EQ(stores_.audit->verifyChain(), ChainStatus::intact(kCalls));
  // Failed calls count as uses just like successful ones: 500 in all, 166 of them break_note.
  EXPECT_EQ(uses("save_note") + uses("break_note"), kCalls);
  EXPECT_EQ(uses("break_note"), kCalls / 3);
}

TEST_F(ServiceActivityTest, RefusedCallsAreAuditedButNotCounted) {
  const std::string paused(MCPService::pausedMessage);
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::string tool;
    std::string outcome;
  };
  // The pause check comes before the unknown-tool check, so a paused call to an unknown tool is
  // audited with the paused message.
  const Case cases[] = {
      {"paused", [&] { paused_ = true; }, "save_note", paused},
      {"paused, unknown tool", [&] { paused_ = true; }, "no_such_tool", paused},
      {"unknown tool", [] {}, "no_such_tool",
       "Unknown tool \"no_such_tool\". Call tools/list to see what is available."},
      {"turned off", [&] { EXPECT_FALSE(disabled_->set("save_note", false)); }, "save_note",
       "The \"save_note\" tool is turned off in Zulmo. Open Zulmo Settings, go to Integrations, "
       "and turn it back on."},
  };
  std::int64_t seq = 0;
  for (const auto& c : cases) {
    // Each case starts unpaused and with save_note turned back on, undoing whatever the previous
    // case's setUp changed. set() returns false in every call this test makes.
    paused_ = false;
    EXPECT_FALSE(disabled_->set("save_note", true));
    c.setUp();
    const auto result = call(c.tool);
    EXPECT_TRUE(result.failed()) << c.name;
    const auto all = entries();
    // Each refusal adds exactly one audit entry, so the expected count grows by one per case.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(++seq)) << c.name;
    EXPECT_EQ(all.back().tool, c.tool) << c.name;
    EXPECT_EQ(all.back().outcome, c.outcome) << c.name;
    EXPECT_FALSE(all.back().snapshot) << c.name;
    // Refused calls never reach the usage counts, unlike failed calls.
    EXPECT_EQ(uses(c.tool), 0) << c.name;
  }
  EXPECT_TRUE(provider_->undone().empty());
}

TEST_F(ServiceActivityTest, FailedCallIsCountedAndAuditedWithoutSnapshot) {
  EXPECT_TRUE(call("break_note").failed());
  EXPECT_EQ(uses("break_note"), 1);
  const auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].outcome, kFailure);
  // The arguments {"i":1} are audited as "i=1".
  EXPECT_EQ(all[0].args, "i=1");
  EXPECT_FALSE(all[0].snapshot);
}

// Before any initialize, a call is credited to the placeholder "An app". After initialize, calls
// are credited to the trimmed clientInfo name.
TEST_F(ServiceActivityTest, CallsAreAttributedToTheLastNamedClient) {
  call("save_note");
  const nlohmann::json initialize = {
      {"jsonrpc", "2.0"},
      {"id", 9},
      {"method", "initialize"},
      {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", " Claude "}}}}}};
  auto response = test::runTask(service_->handle(post(initialize)));
  ASSERT_EQ(response.status, 200);
  call("save_note");
  const auto all = entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].client, "An app");
  EXPECT_EQ(all[1].client, "Claude");
}

TEST_F(ServiceActivityTest, LegacyAppsWithSessionsAreCreditedWithTheirOwnCalls) {
  // Returns the session header's value, matched ignoring case. If there is none, it records a
  // failure and returns an empty string.
  const auto initialize = [this](const std::string& name) {
    const nlohmann::json body = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "initialize"},
        {"params", {{"protocolVersion", "2025-11-25"}, {"clientInfo", {{"name", name}}}}}};
    const auto response = test::runTask(service_->handle(post(body)));
    EXPECT_EQ(response.status, 200);
    for (const auto& [field, value] : response.headers) {
      if (equalsIgnoringCase(field, MCPService::sessionHeader)) return value;
    }
    ADD_FAILURE() << "no session for " << name;
    return std::string();
  };
  const std::string claude = initialize("Claude");
  const std::string cursor = initialize("Cursor");
  EXPECT_NE(claude, cursor);
  // Session ids are 32 characters long, and each initialize hands out a different one.
  EXPECT_EQ(claude.size(), 32u);

  struct Step {
    std::optional<std::string> session;
    std::string credited;
  };
  const std::vector<Step> steps = {
      {claude, "Claude"},
      {cursor, "Cursor"},
      {claude, "Claude"},
      // Without a session, or with one this run never handed out (a restart): served, and
      // credited to the app that initialised last.
      {std::nullopt, "Cursor"},
      {std::string(32, 'f'), "Cursor"},
      {claude, "Claude"},
  };
  // Each step uses its index as the id. The session header is set only when the step has one.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto request = toolCall("save_note", static_cast<int>(i));
    if (steps[i].session) request.headers.set("Mcp-Session-Id", *steps[i].session);
    const auto response = test::runTask(service_->handle(std::move(request)));
    EXPECT_EQ(response.status, 200) << i;
  }
  const auto all = entries();
  ASSERT_EQ(all.size(), steps.size());
  // The name the provider saw for each call must equal the audited credit, so attribution reaches
  // the tool as well as the log.
  const auto admitted = provider_->admitted();
  ASSERT_EQ(admitted.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(all[i].client, steps[i].credited) << i;
    EXPECT_EQ(admitted[i], steps[i].credited) << i;
  }
  std::vector<std::string> seen;
  // recent() holds each name once, in an order this test does not rely on, hence the sort.
  for (const auto& client : stores_.clients->recent()) seen.push_back(client.name);
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"Claude", "Cursor"}));

  // An app that gives no name gets no session, and is no "An app" among the connected apps.
  const nlohmann::json nameless = {{"jsonrpc", "2.0"},
                                   {"id", 2},
                                   {"method", "initialize"},
                                   {"params", {{"protocolVersion", "2025-11-25"}}}};
  const auto response = test::runTask(service_->handle(post(nameless)));
  EXPECT_EQ(response.status, 200);
  for (const auto& [field, value] : response.headers) {
    EXPECT_FALSE(equalsIgnoringCase(field, MCPService::sessionHeader)) << value;
  }
  // Still two entries: the nameless initialize added none.
  EXPECT_EQ(stores_.clients->recent().size(), 2u);
}

TEST_F(ServiceActivityTest, ClientNamesAreCutBoundedAndCannotPoseAsTheUser) {
  const auto initialize = [this](const std::string& name) {
    const nlohmann::json body = {
        {"jsonrpc", "2.0"},
        {"id", 9},
        {"method", "initialize"},
        {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", name}}}}}};
    EXPECT_EQ(test::runTask(service_->handle(post(body))).status, 200) << name.substr(0, 20);
  };
  // A 1 MiB name of three-byte characters: kept as its first 256 characters, whole.
  std::string huge;
  while (huge.size() < (1u << 20)) huge += "\xe2\x82\xac";
  // The cut counts characters, not bytes. Its byte length is three times maxNameCharacters, and no
  // character is split.
  const std::string cut = huge.substr(0, 3 * ClientStore::maxNameCharacters);

  struct Case {
    std::string sent;
    std::string recorded;
  };
  // Any name that reads as "You" once trimmed, in any letter case, is wrapped as An app named
  // "...". Look-alike forms are wrapped too, while "Your App" and "Yo" pass unchanged.
  const std::vector<Case> cases = {
      {huge, cut},
      {"You", "An app named \"You\""},
      {" yOU\t", "An app named \"yOU\""},
      {"Your App", "Your App"},
      // Names that only read like the user's own label pass for it no more.
      {"\uff39\uff4f\uff55", "An app named \"\uff39\uff4f\uff55\""},  // fullwidth
      {"\U0001d418\U0001d428\U0001d42e", "An app named \"\U0001d418\U0001d428\U0001d42e\""},
      {"Y\u200bou", "An app named \"Y\u200bou\""},    // a zero-width space
      {"Y\u00a0o u", "An app named \"Y\u00a0o u\""},  // spaces inside
      {"\u202eYou", "An app named \"\u202eYou\""},    // a bidi override
      {"Yo", "Yo"},
  };
  // One initialize followed by one call per case, so the i-th audit entry carries the i-th
  // recorded name.
  for (const auto& c : cases) {
    initialize(c.sent);
    call("save_note");
  }
  const auto all = entries();
  ASSERT_EQ(all.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(all[i].client, cases[i].recorded) << i;
  }
  // Every app call counts for an app; none passes for the user's own.
  const auto report = stores_.audit->report(10);
  // The per-client counts must add up to the 11 calls made, so no call is grouped anywhere other
  // than under an app name.
  std::int64_t counted = 0;
  for (const auto& client : report.byClient) counted += client.count;
  EXPECT_EQ(counted, static_cast<std::int64_t>(cases.size()));

  // clients.json: the cut name, no "You", and never more than maxClients names however many
  // apps come by.
  auto file = nlohmann::json::parse(test::readText(folder_ / "clients.json"));
  EXPECT_TRUE(file.contains(cut));
  EXPECT_TRUE(file.contains("An app named \"You\""));
  EXPECT_FALSE(file.contains("You"));
  EXPECT_FALSE(file.contains(huge));
  // maxClients + 20 further apps initialise. Only maxClients names remain in the file, the newest
  // ("app " followed by maxClients + 19) comes first in recent(), and the file stays under 64 KiB.
  for (std::size_t i = 0; i < ClientStore::maxClients + 20; ++i) {
    initialize("app " + std::to_string(i));
  }
  file = nlohmann::json::parse(test::readText(folder_ / "clients.json"));
  EXPECT_EQ(file.size(), ClientStore::maxClients);
  const auto names = stores_.clients->recent();
  EXPECT_EQ(names.front().name, "app " + std::to_string(ClientStore::maxClients + 19));
  EXPECT_LT(test::readText(folder_ / "clients.json").size(), 64u << 10);
}

}  // namespace
}  // namespace zulmo
