#include "mcpkit/core/consent_gate.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/support/async.h"
#include "tests/support/fake_provider.h"

namespace zulmo {
namespace {

using Answer = ConsentPrompt::Answer;

class MemoryConsents : public Consents {
 public:
  PermissionState state(std::string_view id) const override {
    const auto found = states.find(std::string(id));
    return found == states.end() ? PermissionState::notRequested : found->second;
  }
  std::error_code set(const std::string& id, PermissionState state) override {
    states[id] = state;
    return {};
  }
  std::map<std::string, PermissionState> states;
};

// Answers after letting other work run a few times, so that calls arriving meanwhile find the
// question open.
class ScriptedPrompt : public ConsentPrompt {
 public:
  explicit ScriptedPrompt(Answer answer) : answer_(answer) {}
  Task<Answer> ask(ConsentQuestion question) override {
    questions.push_back(std::move(question));
    for (int i = 0; i < 5; ++i) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    co_return answer_;
  }
  std::vector<ConsentQuestion> questions;

 private:
  Answer answer_;
};

constexpr const char* kRefusal = "Zulmo does not have permission to use Reminders.";

struct Gate {
  explicit Gate(Answer answer, std::optional<PermissionState> stored = std::nullopt)
      : prompt(std::make_shared<ScriptedPrompt>(answer)) {
    if (stored) consents->states["reminders"] = *stored;
    inner->tool("add_reminder", [](const JSONObject&) { return ToolResult::text("Added."); });
    gate = ConsentGate::create(inner, consents, prompt,
                               {"Reminders", "Lets an app read your lists.", kRefusal});
  }
  std::shared_ptr<test::FakeProvider> inner = std::make_shared<test::FakeProvider>("reminders");
  std::shared_ptr<MemoryConsents> consents = std::make_shared<MemoryConsents>();
  std::shared_ptr<ScriptedPrompt> prompt;
  std::shared_ptr<ConsentGate> gate;
};

TEST(ConsentGate, AdmitsByTheStoredAnswerOrAsks) {
  struct Case {
    const char* label;
    std::optional<PermissionState> stored;
    Answer answer;
    std::optional<std::string> refusal;
    std::size_t questions;
    PermissionState after;
  };
  const Case cases[] = {
      {"granted", PermissionState::granted, Answer::deny, std::nullopt, 0,
       PermissionState::granted},
      {"denied", PermissionState::denied, Answer::allow, kRefusal, 0, PermissionState::denied},
      {"asked, allowed", std::nullopt, Answer::allow, std::nullopt, 1, PermissionState::granted},
      {"asked, refused", std::nullopt, Answer::deny, kRefusal, 1, PermissionState::denied},
      {"asked, no answer", std::nullopt, Answer::none, kRefusal, 1, PermissionState::notRequested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Gate g(c.answer, c.stored);
    EXPECT_EQ(test::runTask(g.gate->admit("Claude")), c.refusal);
    ASSERT_EQ(g.prompt->questions.size(), c.questions);
    if (c.questions == 1) {
      EXPECT_EQ(g.prompt->questions[0].integration, "reminders");
      EXPECT_EQ(g.prompt->questions[0].title, "Claude wants to use your Reminders");
      EXPECT_EQ(g.prompt->questions[0].body, "Lets an app read your lists.");
    }
    EXPECT_EQ(g.consents->state("reminders"), c.after);
    EXPECT_EQ(test::runTask(g.gate->permissionState()), c.after);
  }
}

// Nothing reaches the provider without consent, whoever calls.
TEST(ConsentGate, CallsSnapshotsAndUndoWaitForConsent) {
  Gate g(Answer::allow);
  const auto refused = test::runTask(g.gate->call("add_reminder", {}));
  EXPECT_TRUE(refused.failed());
  EXPECT_EQ(*refused.firstText(), kRefusal);
  EXPECT_EQ(test::runTask(g.gate->snapshot("add_reminder", {})), std::nullopt);
  EXPECT_THROW(test::runTask(g.gate->undo("add_reminder", "{}")), std::runtime_error);
  EXPECT_EQ(g.inner->calls.load(), 0);
  EXPECT_EQ(g.inner->snapshots.load(), 0);

  // The Allow button.
  EXPECT_EQ(test::runTask(g.gate->requestPermission()), PermissionState::granted);
  EXPECT_FALSE(test::runTask(g.gate->call("add_reminder", {})).failed());
  EXPECT_EQ(g.inner->calls.load(), 1);
  EXPECT_TRUE(g.prompt->questions.empty());
}

TEST(ConsentGate, CallsWhileAQuestionIsOpenShareIt) {
  Gate g(Answer::allow);
  boost::asio::io_context io;
  int admitted = 0;
  for (int i = 0; i < 4; ++i) {
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto admission = g.gate->admit("Claude");
          if (!co_await std::move(admission)) ++admitted;
        },
        boost::asio::detached);
  }
  io.run();
  EXPECT_EQ(g.prompt->questions.size(), 1u);
  EXPECT_EQ(admitted, 4);
  EXPECT_EQ(g.consents->state("reminders"), PermissionState::granted);
}

}  // namespace
}  // namespace zulmo
