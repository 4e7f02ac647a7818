/*
 * Tests ConsentGate, which wraps a provider and lets calls through only once consent for its
 * integration is granted. A stored answer decides at once; otherwise admit asks through a
 * ConsentPrompt, and all admissions that arrive meanwhile share that one open question. Allow and
 * deny are stored, a dismissal is not asked again for a while, and a late answer or one set
 * through the consents store decides the open question. Fakes keep consents in a map and script
 * the prompt; Gate wires them to a fake provider, a clock the tests move by hand, and a log of
 * questions opening and closing.
 */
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

// Consents in a map; set calls every observer before returning, and an id never set reads as
// notRequested.
class MemoryConsents : public Consents {
 public:
  PermissionState state(std::string_view id) const override {
    const auto found = states.find(std::string(id));
    return found == states.end() ? PermissionState::notRequested : found->second;
  }
  std::error_code set(const std::string& id, PermissionState state) override {
    states[id] = state;
    for (const auto& observer : observers) observer(id, state);
    // Always an empty error code, so a test can assert that set succeeded.
    return {};
  }
  void observe(Observer observer) override { observers.push_back(std::move(observer)); }
  std::map<std::string, PermissionState> states;
  std::vector<Observer> observers;
};

// Answers after letting other work run a few times, so that calls arriving meanwhile find the
// question open; `held` answers only when withdrawn (or never).
class ScriptedPrompt : public ConsentPrompt {
 public:
  explicit ScriptedPrompt(Answer answer, bool held = false) : answer_(answer), held_(held) {}
  // Each question and its late-answer callback are kept, so tests can inspect the question and
  // answer late by calling given.
  Task<Answer> ask(ConsentQuestion question, LateAnswer late) override {
    questions.push_back(std::move(question));
    given = std::move(late);
    if (held_) {
      // In held mode the coroutine suspends and stores its resume handle; only withdraw resumes
      // it, with dismissed.
      auto keep = [this](ResumeWith<Answer> resume) { pending = std::move(resume); };
      co_return co_await suspendUntilResumed<Answer>(keep);
    }
    // Five posts to the executor let the other spawned admissions start and find the question open
    // before this answer comes.
    for (int i = 0; i < 5; ++i) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    co_return answer_;
  }
  void withdraw(const std::string& integration) override {
    withdrawn.push_back(integration);
    // exchange empties pending before calling it, so a second withdraw resumes nothing.
    if (pending) std::exchange(pending, nullptr)(nullptr, Answer::dismissed);
  }
  std::vector<ConsentQuestion> questions;
  std::vector<std::string> withdrawn;
  LateAnswer given;  // where a late answer goes
  ResumeWith<Answer> pending;
  // Public so a test can change the answer between questions.
  Answer answer_;

 private:
  bool held_;
};

constexpr const char* kRefusal = "Zulmo does not have permission to use Reminders.";
constexpr const char* kDenied = "Zulmo is not allowed to use Reminders.";
// The refusal given while a question waits on screen: the plain refusal followed by the gate's
// on-screen note.
const std::string kWaiting = std::string(kRefusal) + " " + ConsentGate::kOnScreen;

struct Gate {
  explicit Gate(Answer answer, std::optional<PermissionState> stored = std::nullopt,
                bool held = false)
      : prompt(std::make_shared<ScriptedPrompt>(answer, held)) {
    // A stored state goes straight into the map before the gate is created.
    if (stored) consents->states["reminders"] = *stored;
    inner->tool("add_reminder", [](const JSONObject&) { return ToolResult::text("Added."); });
    gate = ConsentGate::create(
        inner, consents, prompt, {"Reminders", "Lets an app read your lists.", kRefusal, kDenied},
        [this] { return now; },
        [this](const std::string&, std::optional<ConsentQuestion> question) {
          // Records whether each report carried a question: true when one opens, false when it
          // closes.
          told.push_back(question.has_value());
        });
  }
  std::optional<std::string> admit(const std::string& client = "Claude") {
    // runTask runs the admission to completion; nullopt means admitted, otherwise the refusal
    // text.
    return test::runTask(gate->admit(client));
  }
  TimePoint now = TimePoint(std::chrono::hours(1000));
  std::vector<bool> told;  // question open, closed, ...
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
  // A stored grant or denial decides without asking, whatever the prompt would say. Allow and deny
  // are stored. Dismissed, unanswered and unavailable store nothing and refuse, unanswered with
  // the on-screen note. Only a denial gives the denied text.
  const Case cases[] = {
      {"granted", PermissionState::granted, Answer::deny, std::nullopt, 0,
       PermissionState::granted},
      {"denied", PermissionState::denied, Answer::allow, kDenied, 0, PermissionState::denied},
      {"asked, allowed", std::nullopt, Answer::allow, std::nullopt, 1, PermissionState::granted},
      {"asked, refused", std::nullopt, Answer::deny, kDenied, 1, PermissionState::denied},
      {"asked, dismissed", std::nullopt, Answer::dismissed, kRefusal, 1,
       PermissionState::notRequested},
      {"asked, not answered in time", std::nullopt, Answer::unanswered, kWaiting, 1,
       PermissionState::notRequested},
      {"nobody to ask", std::nullopt, Answer::unavailable, kRefusal, 1,
       PermissionState::notRequested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Gate g(c.answer, c.stored);
    EXPECT_EQ(g.admit(), c.refusal);
    ASSERT_EQ(g.prompt->questions.size(), c.questions);
    if (c.questions == 1) {
      // The answer covers every app: the title says so, the body names the app that asked.
      EXPECT_EQ(g.prompt->questions[0],
                (ConsentQuestion{"reminders", "Claude", "Allow apps to use your Reminders?",
                                 "Claude asked. Lets an app read your "
                                 "lists. Your answer holds for every app."}));
    }
    EXPECT_EQ(g.consents->state("reminders"), c.after);
    // permissionState must agree with the stored state in every case.
    EXPECT_EQ(test::runTask(g.gate->permissionState()), c.after);
  }
}

TEST(ConsentGate, ADismissalIsNotAskedAgainForAMinute) {
  // A dismissal refuses without asking again: one second short of kAskAgainAfter still refuses,
  // and at the full interval a new question goes out naming the client that asked this time.
  Gate g(Answer::dismissed);
  EXPECT_EQ(g.admit(), kRefusal);
  g.now += ConsentGate::kAskAgainAfter - std::chrono::seconds(1);
  EXPECT_EQ(g.admit("Other"), kRefusal);
  EXPECT_EQ(g.prompt->questions.size(), 1u);
  g.now += std::chrono::seconds(1);
  g.prompt->answer_ = Answer::allow;
  EXPECT_EQ(g.admit("Other"), std::nullopt);
  ASSERT_EQ(g.prompt->questions.size(), 2u);
  EXPECT_EQ(g.prompt->questions[1].client, "Other");
}

TEST(ConsentGate, AQuestionNotAnsweredInTimeStaysAndItsLateAnswerIsKept) {
  for (const auto late : {Answer::allow, Answer::deny, Answer::dismissed}) {
    // unanswered leaves the question open and refused with kWaiting; calling the kept callback
    // closes it and decides later calls like a timely answer, with no second question and no
    // withdraw.
    Gate g(Answer::unanswered);
    EXPECT_EQ(g.admit(), kWaiting);
    EXPECT_EQ(g.gate->openQuestion()->client, "Claude");
    // Still on screen: refused the same way, without a second question.
    EXPECT_EQ(g.admit(), kWaiting);
    EXPECT_EQ(g.prompt->questions.size(), 1u);
    g.prompt->given(late);
    EXPECT_EQ(g.gate->openQuestion(), std::nullopt);
    const std::map<Answer, std::optional<std::string>> after = {
        {Answer::allow, std::nullopt}, {Answer::deny, kDenied}, {Answer::dismissed, kRefusal}};
    EXPECT_EQ(g.admit(), after.at(late));
    EXPECT_EQ(g.prompt->questions.size(), 1u);  // a dismissal waits a minute too
    EXPECT_TRUE(g.prompt->withdrawn.empty());
  }
}

// `zulmo allow|deny` or the window's buttons while the question is open: the waiting calls get
// that answer at once and the question leaves the screen.
TEST(ConsentGate, AnAnswerGivenElsewhereDecidesTheOpenQuestion) {
  for (const auto state : {PermissionState::denied, PermissionState::granted}) {
    // The held prompt never answers by itself; poll runs both spawned admissions until they wait
    // on the one question.
    Gate g(Answer::allow, std::nullopt, true);
    boost::asio::io_context io;
    std::vector<std::optional<std::string>> admitted;
    for (int i = 0; i < 2; ++i) {
      boost::asio::co_spawn(
          io,
          [&]() -> Task<void> {
            auto admission = g.gate->admit("Claude");
            admitted.push_back(co_await std::move(admission));
          },
          boost::asio::detached);
    }
    io.poll();
    ASSERT_EQ(g.prompt->questions.size(), 1u);
    EXPECT_TRUE(admitted.empty());
    EXPECT_EQ(g.told, std::vector<bool>{true});
    // Setting the state through the store must resolve both waiting admissions with that answer,
    // withdraw the question once and report it closed.
    ASSERT_FALSE(g.consents->set("reminders", state));
    io.run();
    const std::optional<std::string> expected =
        state == PermissionState::granted ? std::nullopt : std::optional<std::string>(kDenied);
    EXPECT_EQ(admitted, (std::vector<std::optional<std::string>>{expected, expected}));
    EXPECT_EQ(g.prompt->withdrawn, std::vector<std::string>{"reminders"});
    EXPECT_EQ(g.told, (std::vector<bool>{true, false}));
    EXPECT_EQ(g.consents->state("reminders"), state);
  }
}

TEST(ConsentGate, AnAppsNameIsShownSafely) {
  // consentClientName trims surrounding whitespace, drops <, > and &, control and
  // bidirectional-override characters, keeps at most 64 characters, and falls back to "An app"
  // when nothing is left.
  const std::pair<std::string, std::string> cases[] = {
      {"Claude", "Claude"},
      {"  Claude\n", "Claude"},
      {"<b>Claude</b> & co", "bClaude/b  co"},
      {"Cla\x1b[31mude", "Cla[31mude"},
      {"Cla\u202eude", "Claude"},
      {"\t\r\n", "An app"},
      {std::string(100, 'x'), std::string(64, 'x')},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(consentClientName(given), shown) << given;
}

// Nothing reaches the provider without consent, whoever calls.
TEST(ConsentGate, CallsSnapshotsAndUndoWaitForConsent) {
  // call, snapshot and undo never ask: with no stored answer they refuse even though the prompt
  // would allow, no question is recorded, and the provider's counters stay at zero.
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
  // The prompt's five posts let all four admissions arrive while the first question is open, so
  // one question admits all four and the log shows one open and one close.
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
  EXPECT_EQ(g.told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zulmo
