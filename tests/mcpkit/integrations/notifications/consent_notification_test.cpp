/*
 * Tests ConsentNotification, which asks a consent question as a desktop notification with two
 * buttons and turns the server's reply into an Answer. Each test starts a private dbus-daemon,
 * points DBUS_SESSION_BUS_ADDRESS at it and runs a python-dbusmock notification server on it. A
 * second connection, the control, reads the mock's log of Notify and CloseNotification calls and
 * makes the mock emit ActionInvoked or NotificationClosed as if a user acted. The question is
 * asked on another thread through runTask, so the main thread waits for the Notify to appear in
 * the log before emitting anything.
 */
#include "mcpkit/integrations/notifications/consent_notification.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_connection.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
using Answer = ConsentPrompt::Answer;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// One logged Notify call, reduced to the parts the tests check.
struct Posted {
  std::string title;
  std::string body;
  std::vector<std::string> actions;
};

// The Notify calls the mock server has seen.
std::vector<Posted> posted(DBusConnection& control) {
  // dbusmock answers GetMethodCalls with one array of logged entries; child 1 of each entry is
  // that call's argument list, each argument boxed in a variant.
  const auto reply =
      control.call(kService, kPath, kMock, "GetMethodCalls", g_variant_new("(s)", "Notify"), 5s);
  std::vector<Posted> seen;
  const Variant calls = reply.body.child(0);
  for (std::size_t i = 0; i < g_variant_n_children(calls.get()); ++i) {
    const Variant arguments = calls.child(i).child(1);
    // In Notify's argument order, 3 is the summary and 4 is the body; each is unboxed from its
    // variant before its string is read.
    auto text = [&](std::size_t at) {
      const Variant boxed(g_variant_get_variant(arguments.child(at).get()));
      return std::string(g_variant_get_string(boxed.get(), nullptr));
    };
    Posted one{text(3), text(4), {}};
    // Argument 5 is the actions array, alternating key and label, so a two-button notification
    // logs four strings.
    const Variant actions(g_variant_get_variant(arguments.child(5).get()));
    for (std::size_t a = 0; a < g_variant_n_children(actions.get()); ++a) {
      one.actions.emplace_back(g_variant_get_string(actions.child(a).get(), nullptr));
    }
    seen.push_back(std::move(one));
  }
  return seen;
}

// The signature must match the two values given: "us" for ActionInvoked (notification id, action
// key), "uu" for NotificationClosed (id and an unsigned reason).
void emit(DBusConnection& control, const char* signal, const char* signature, GVariant* first,
          GVariant* second) {
  // EmitSignal takes the signal's arguments as an array of variants, so each value is added as
  // "v".
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", first);
  g_variant_builder_add(&arguments, "v", second);
  control.call(kService, kPath, kMock, "EmitSignal",
               g_variant_new("(sssav)", kService, signal, signature, &arguments), 5s);
}

// How often CloseNotification was called.
std::size_t closings(DBusConnection& control) {
  const auto reply = control.call(kService, kPath, kMock, "GetMethodCalls",
                                  g_variant_new("(s)", "CloseNotification"), 5s);
  // The reply's first child is the array of logged calls, and its length is the count.
  return g_variant_n_children(Variant(reply.body.child(0)).get());
}

// "actions" is the capability that lets the prompt show buttons at all; "body-markup" makes it
// escape the body.
constexpr const char* kButtons = R"({"capabilities": "body body-markup actions"})";

// The first field, "reminders", is the key that withdraw takes later; the title carries markup and
// the body an ampersand, so both escaping paths are visible.
const ConsentQuestion kQuestion{"reminders", "Claude", "Allow apps to use <b>your</b> Reminders?",
                                "Claude asked. Lets an app read & change your lists."};

TEST(ConsentNotification, TheButtonPressedIsTheAnswer) {
  struct Case {
    const char* label;
    const char* signal;  // nothing: nobody answers in time
    const char* action;
    Answer answer;
  };
  // One case per Answer that a press, a close or silence gives; the close case has no action key
  // because NotificationClosed carries a reason number instead.
  const Case cases[] = {
      {"Allow", "ActionInvoked", ConsentNotification::kAllow, Answer::allow},
      {"Don't Allow", "ActionInvoked", ConsentNotification::kDeny, Answer::deny},
      {"closed without an answer", "NotificationClosed", nullptr, Answer::dismissed},
      {"nobody there in time", nullptr, nullptr, Answer::unanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh bus per case keeps each mock's call log to this case's single Notify.
    auto bus = test::PrivateBus::start();
    if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
    test::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    ASSERT_TRUE(bus->startTemplate("notification_daemon", kService, kButtons))
        << "python3-dbusmock is not installed";

    // A short limit stands for the minute nobody answers in.
    auto prompt =
        std::make_shared<ConsentNotification>(c.signal ? ConsentNotification::kAnswerLimit : 300ms);
    // late receives an answer given through the callback after ask has already returned;
    // limitPassed and pressed let the main thread press only after the limit ran out, while the
    // coroutine stays blocked so the runTask context keeps delivering signals.
    std::promise<Answer> late;
    std::promise<void> limitPassed, pressed;
    auto answered = std::async(std::launch::async, [&] {
      return test::runTask([&]() -> Task<Answer> {
        auto asking = prompt->ask(kQuestion, [&](Answer given) { late.set_value(given); });
        const auto answer = co_await std::move(asking);
        // Left on screen: pressed later (while this context still runs), it answers all the same.
        if (answer == Answer::unanswered) {
          limitPassed.set_value();
          pressed.get_future().wait();
        }
        co_return answer;
      }());
    });
    auto control = DBusConnection::openAddress(bus->address());
    std::vector<Posted> seen;
    // Polls up to 200 times 25 ms, about 5 s, since the Notify is sent from the other thread.
    for (int i = 0; i < 200 && seen.empty(); ++i) {
      seen = posted(*control);
      if (seen.empty()) std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Allow apps to use <b>your</b> Reminders?");
    // The ampersand arrives as &amp; because the server announced body-markup, while the title
    // keeps its <b> tags unescaped.
    EXPECT_EQ(seen[0].body, "Claude asked. Lets an app read &amp; change your lists.");
    EXPECT_EQ(seen[0].actions, (std::vector<std::string>{"allow", "Allow", "deny", "Don't Allow"}));
    if (c.signal != nullptr) {
      // Someone else's notification first: not an answer to this question.
      emit(*control, "ActionInvoked", "us", g_variant_new_uint32(999),
           g_variant_new_string(ConsentNotification::kAllow));
      if (c.action != nullptr) {
        // Id 1 is the one this question's notification has on this fresh bus, so this signal
        // counts as the answer while the 999 one above is ignored.
        emit(*control, c.signal, "us", g_variant_new_uint32(1), g_variant_new_string(c.action));
      } else {
        emit(*control, c.signal, "uu", g_variant_new_uint32(1), g_variant_new_uint32(2));
      }
    }
    if (c.answer == Answer::unanswered) {
      // Still on screen after the limit; pressed later, the answer comes all the same.
      ASSERT_EQ(limitPassed.get_future().wait_for(30s), std::future_status::ready);
      auto given = late.get_future();
      // Checked only once limitPassed is ready, so the timeout path has already run and closed
      // nothing.
      EXPECT_EQ(closings(*control), 0u);
      emit(*control, "ActionInvoked", "us", g_variant_new_uint32(1),
           g_variant_new_string(ConsentNotification::kAllow));
      ASSERT_EQ(given.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(given.get(), Answer::allow);
      // Releases the coroutine, which then returns unanswered as its own result even though the
      // late press gave allow through the callback.
      pressed.set_value();
    }
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answered.get(), c.answer);
  }
}

// Answered elsewhere (the window, `zulmo deny`): the question leaves the screen.
TEST(ConsentNotification, AWithdrawnQuestionLeavesTheScreen) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  ASSERT_TRUE(bus->startTemplate("notification_daemon", kService, kButtons))
      << "python3-dbusmock is not installed";
  auto prompt = std::make_shared<ConsentNotification>();
  auto answered = std::async(std::launch::async,
                             [&] { return test::runTask(prompt->ask(kQuestion, [](Answer) {})); });
  auto control = DBusConnection::openAddress(bus->address());
  for (int i = 0; i < 200 && posted(*control).empty(); ++i) std::this_thread::sleep_for(25ms);
  // Withdrawing by the question's key ends the pending ask with dismissed and makes the prompt
  // close its notification.
  prompt->withdraw("reminders");
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answered.get(), Answer::dismissed);
  // CloseNotification can reach the mock after ask has returned, so the count is polled before
  // checking that it is exactly one.
  for (int i = 0; i < 200 && closings(*control) == 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(closings(*control), 1u);
}

// A server that shows the body as plain text gets it unescaped, as the notification tool sends it.
TEST(ConsentNotification, ThePlainTextServerGetsTheBodyAsWritten) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  ASSERT_TRUE(
      bus->startTemplate("notification_daemon", kService, R"({"capabilities": "body actions"})"))
      << "python3-dbusmock is not installed";
  // Nobody presses, so the 300 ms limit ends ask with unanswered, after which the logged Notify
  // can be read.
  auto prompt = std::make_shared<ConsentNotification>(300ms);
  EXPECT_EQ(
      test::runTask(prompt->ask(
          {"notes", "Claude", "Allow apps to use your Notes?", "Read & write"}, [](Answer) {})),
      Answer::unanswered);
  auto control = DBusConnection::openAddress(bus->address());
  const auto seen = posted(*control);
  ASSERT_EQ(seen.size(), 1u);
  // Without body-markup in the capabilities, the ampersand is sent as written.
  EXPECT_EQ(seen[0].body, "Read & write");
}

// Nobody to ask: no session bus, no notification server, or one that shows no buttons (they could
// never be pressed). Nothing is posted, and the answer comes at once.
TEST(ConsentNotification, NobodyToAskIsUnavailable) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  // This second bus runs a server whose capabilities lack "actions".
  auto buttonless = test::PrivateBus::start();
  ASSERT_TRUE(buttonless->startTemplate("notification_daemon", kService,
                                        R"({"capabilities": "body body-markup"})"))
      << "python3-dbusmock is not installed";
  // A bus with no notification server, the buttonless server, and a socket path nothing can
  // connect to.
  for (const std::string& address : {bus->address(), buttonless->address(),
                                     std::string("unix:path=/nonexistent/zulmo-test-bus")}) {
    SCOPED_TRACE(address);
    // Made inside the loop so each address is set for one iteration only and the variable restored
    // afterwards.
    test::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", address);
    auto prompt = std::make_shared<ConsentNotification>();
    EXPECT_EQ(test::runTask(prompt->ask(kQuestion, [](Answer) {})), Answer::unavailable);
  }
  // The buttonless server logged no Notify at all, so ask decides from the capabilities before
  // posting.
  EXPECT_TRUE(posted(*DBusConnection::openAddress(buttonless->address())).empty());
}

}  // namespace
}  // namespace zulmo
