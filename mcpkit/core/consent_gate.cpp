/*
 * Puts a consent check in front of a ToolProvider: calls, snapshots and undos pass only while the
 * integration's state is granted, and admit() decides whether an app may go on, asking the user
 * when no answer is stored. Concurrent admit() calls share one question: the first starts
 * askAndTell() on the executor, later ones wait in waiting_, and all are resumed with the same
 * answer. Answers stored in Consents by any route reach settled() through the observer registered
 * in create(), which closes the question and resumes the waiters. A question left on screen is
 * finished by lateAnswer(), and the observer hears of each question opening and closing.
 */
#include "mcpkit/core/consent_gate.h"

#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"

namespace zulmo {

std::shared_ptr<ConsentGate> ConsentGate::create(std::shared_ptr<ToolProvider> inner,
                                                 std::shared_ptr<Consents> consents,
                                                 std::shared_ptr<ConsentPrompt> prompt, Texts texts,
                                                 NowFunction now, QuestionObserver observer) {
  auto gate = std::shared_ptr<ConsentGate>(new ConsentGate(std::move(inner), consents,
                                                           std::move(prompt), std::move(texts),
                                                           std::move(now), std::move(observer)));
  std::weak_ptr<ConsentGate> weak = gate;
  // The observer holds the gate weakly, so being registered in Consents does not keep the gate
  // alive, and changes after the gate is gone do nothing.
  consents->observe([weak](const std::string& integration, PermissionState state) {
    auto self = weak.lock();
    if (self && integration == self->name()) self->settled(state);
  });
  return gate;
}

ConsentGate::ConsentGate(std::shared_ptr<ToolProvider> inner, std::shared_ptr<Consents> consents,
                         std::shared_ptr<ConsentPrompt> prompt, Texts texts, NowFunction now,
                         QuestionObserver observer)
    : inner_(std::move(inner)),
      consents_(std::move(consents)),
      prompt_(std::move(prompt)),
      texts_(std::move(texts)),
      now_(std::move(now)),
      observer_(std::move(observer)) {}

bool ConsentGate::granted() const { return consents_->state(name()) == PermissionState::granted; }

ConsentQuestion ConsentGate::question(const std::string& client) const {
  const auto shown = consentClientName(client);
  return {name(), shown, "Allow apps to use your " + texts_.what + "?",
          shown + " asked. " + texts_.body + " Your answer holds for every app."};
}

std::optional<ConsentQuestion> ConsentGate::openQuestion() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// A stored denial shows texts_.denied when that text is set; every other case, including a state
// never answered, uses texts_.refusal.
const std::string& ConsentGate::refusal() const {
  const bool refused = consents_->state(name()) == PermissionState::denied;
  return refused && !texts_.denied.empty() ? texts_.denied : texts_.refusal;
}

Task<ToolResult> ConsentGate::call(std::string name, JSONObject arguments) {
  if (!granted()) co_return ToolResult::failure(refusal());
  co_return co_await inner_->call(std::move(name), std::move(arguments));
}

Task<std::optional<std::string>> ConsentGate::snapshot(std::string tool, JSONObject arguments) {
  if (!granted()) co_return std::nullopt;
  co_return co_await inner_->snapshot(std::move(tool), std::move(arguments));
}

Task<std::string> ConsentGate::undo(std::string tool, std::string snapshot) {
  // Unlike call(), which returns a failure result, undo reports the refusal by throwing with the
  // same text.
  if (!granted()) throw std::runtime_error(refusal());
  co_return co_await inner_->undo(std::move(tool), std::move(snapshot));
}

Task<PermissionState> ConsentGate::permissionState() { co_return consents_->state(name()); }

// Stores granted before asking the inner provider, then reports whatever state Consents holds
// afterwards rather than assuming granted.
Task<PermissionState> ConsentGate::requestPermission() {
  // Kept even when the file cannot be written: the answer holds until Zulmo quits.
  (void)consents_->set(name(), PermissionState::granted);
  co_await inner_->requestPermission();
  co_return co_await permissionState();
}

// Returns nothing to let the caller through, or the text to refuse with. A stored answer decides
// at once; otherwise a question still on screen, or one dismissed less than kAskAgainAfter ago,
// refuses without asking again.
Task<std::optional<std::string>> ConsentGate::admit(std::string client) {
  switch (consents_->state(name())) {
    case PermissionState::granted:
      co_return std::nullopt;
    case PermissionState::denied:
      co_return refusal();
    default:
      break;
  }
  {
    std::lock_guard lock(mutex_);
    if (onScreen_) co_return texts_.refusal + " " + kOnScreen;
    // A question closed without an answer is not put back at once, at every call.
    if (dismissedAt_ && now_() - *dismissedAt_ < kAskAgainAfter) co_return texts_.refusal;
  }
  auto asking = answer(std::move(client));
  switch (co_await std::move(asking)) {
    case Answer::allow:
      co_return std::nullopt;
    case Answer::unanswered:
      co_return texts_.refusal + " " + kOnScreen;
    default:
      co_return refusal();
  }
}

// Suspends the caller until its resume callback is called. The callback is either called at once
// from the stored state, or queued in waiting_ for askAndTell() or settled() to call.
Task<ConsentPrompt::Answer> ConsentGate::answer(std::string client) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto keep = [self = shared_from_this(), client = std::move(client),
               executor](ResumeWith<Answer> resume) {
    bool start = false;
    {
      std::lock_guard lock(self->mutex_);
      // Answered between the caller's look at the state and now: no second question.
      switch (self->consents_->state(self->name())) {
        case PermissionState::granted:
          resume(nullptr, Answer::allow);
          return;
        case PermissionState::denied:
          resume(nullptr, Answer::deny);
          return;
        default:
          break;
      }
      if (self->onScreen_) {
        resume(nullptr, Answer::unanswered);
        return;
      }
      self->waiting_.push_back(std::move(resume));
      // asking_ turns true only for the first waiter, so only that one publishes open_, tells the
      // observer and spawns askAndTell(); the rest just queue.
      start = !std::exchange(self->asking_, true);
      if (start) self->open_ = self->question(client);
    }
    if (start) {
      self->tell(self->question(client));
      boost::asio::co_spawn(executor, self->askAndTell(client), boost::asio::detached);
    }
  };
  co_return co_await suspendUntilResumed<Answer>(keep);
}

Task<void> ConsentGate::askAndTell(std::string client) {
  auto self = shared_from_this();  // the question outlives every caller that waits for it
  auto answered = Answer::unavailable;
  try {
    std::weak_ptr<ConsentGate> weak = self;
    // The prompt may deliver an answer after ask() has returned unanswered; the weak reference
    // drops that late answer when the gate is gone.
    ConsentPrompt::LateAnswer late = [weak](Answer given) {
      if (auto gate = weak.lock()) gate->lateAnswer(given);
    };
    // Made outside the co_await: g++ 12 destroys temporaries of a co_await twice.
    auto asking = prompt_->ask(question(client), std::move(late));
    answered = co_await std::move(asking);
  } catch (const std::exception&) {
    answered = Answer::unavailable;
  }
  // Stored before anyone resumes, so that a call arriving now finds the answer.
  if (answered == Answer::allow) setFromQuestion(PermissionState::granted);
  if (answered == Answer::deny) setFromQuestion(PermissionState::denied);
  std::vector<ResumeWith<Answer>> taken;
  bool stillOpen = false;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    // Answered elsewhere meanwhile: that answer is the one the calls get.
    const auto state = consents_->state(name());
    if (state == PermissionState::granted) {
      answered = Answer::allow;
    } else if (state == PermissionState::denied) {
      answered = Answer::deny;
    } else if (answered == Answer::dismissed) {
      dismissedAt_ = now_();
    } else if (answered == Answer::unanswered) {
      onScreen_ = true;
    } else if (answered == Answer::unavailable) {
      // Nowhere to show it: the window offers it until it is answered there or by a verb.
      stillOpen = true;
    }
    stillOpen = stillOpen || onScreen_;
    // closed is true only when open_ held a question that now ends, so the observer hears of each
    // close once.
    closed = !stillOpen && open_.has_value();
    if (!stillOpen) open_.reset();
    // The waiters are taken out under the lock and resumed after it, each with the final answer.
    taken.swap(waiting_);
    asking_ = false;
  }
  if (closed) tell(std::nullopt);
  for (auto& resume : taken) resume(nullptr, answered);
}

// Acts only while a question is marked on screen, so a late answer that arrives after settled()
// has cleared onScreen_ is ignored.
void ConsentGate::lateAnswer(Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (!onScreen_) return;
    onScreen_ = false;
    if (answer == Answer::dismissed) dismissedAt_ = now_();
    // Allow and deny keep open_ here; a dismissal or any other answer clears it and tells the
    // observer below.
    if (answer != Answer::allow && answer != Answer::deny) open_.reset();
  }
  // An answer closes the question through settled().
  if (answer == Answer::allow) {
    setFromQuestion(PermissionState::granted);
  } else if (answer == Answer::deny) {
    setFromQuestion(PermissionState::denied);
  } else {
    tell(std::nullopt);
  }
}

// fromQuestion_ is raised around the write so that settled(), if the Consents observer runs it
// during set(), does not withdraw the prompt that gave the answer.
void ConsentGate::setFromQuestion(PermissionState state) {
  {
    std::lock_guard lock(mutex_);
    fromQuestion_ = true;
  }
  // Kept even when the file cannot be written: the answer holds until Zulmo quits.
  (void)consents_->set(name(), state);
  std::lock_guard lock(mutex_);
  fromQuestion_ = false;
}

void ConsentGate::settled(PermissionState state) {
  // Only a final answer settles the question; other states leave it as it is.
  if (state != PermissionState::granted && state != PermissionState::denied) return;
  std::vector<ResumeWith<Answer>> taken;
  bool withdraw = false;
  bool wasOpen = false;
  {
    std::lock_guard lock(mutex_);
    wasOpen = open_.has_value();
    // A question still being asked or shown is withdrawn from the prompt only when the answer came
    // from outside the question itself.
    withdraw = (asking_ || onScreen_) && !fromQuestion_;
    onScreen_ = false;
    dismissedAt_.reset();
    open_.reset();
    taken.swap(waiting_);
  }
  if (withdraw) prompt_->withdraw(name());
  if (wasOpen) tell(std::nullopt);
  const auto answer = state == PermissionState::granted ? Answer::allow : Answer::deny;
  for (auto& resume : taken) resume(nullptr, answer);
}

void ConsentGate::tell(std::optional<ConsentQuestion> question) {
  if (observer_) observer_(name(), std::move(question));
}

// Cleans an app-supplied client name for display: control characters and <, > and & are removed,
// surrounding white space is trimmed, the text is cut to 64 characters, and an empty result
// becomes "An app".
std::string consentClientName(std::string_view client) {
  std::string kept = withoutControls(client);
  std::erase_if(kept, [](char c) { return c == '<' || c == '>' || c == '&'; });
  std::string name(trimWhiteSpace(kept));
  if (characterCount(name) > 64) name = std::string(prefixCharacters(name, 64));
  return name.empty() ? std::string("An app") : name;
}

}  // namespace zulmo
