#include "mcpkit/core/consent_gate.h"

#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace zulmo {

std::shared_ptr<ConsentGate> ConsentGate::create(std::shared_ptr<ToolProvider> inner,
                                                 std::shared_ptr<Consents> consents,
                                                 std::shared_ptr<ConsentPrompt> prompt,
                                                 Texts texts) {
  return std::shared_ptr<ConsentGate>(
      new ConsentGate(std::move(inner), std::move(consents), std::move(prompt), std::move(texts)));
}

ConsentGate::ConsentGate(std::shared_ptr<ToolProvider> inner, std::shared_ptr<Consents> consents,
                         std::shared_ptr<ConsentPrompt> prompt, Texts texts)
    : inner_(std::move(inner)),
      consents_(std::move(consents)),
      prompt_(std::move(prompt)),
      texts_(std::move(texts)) {}

bool ConsentGate::granted() const { return consents_->state(name()) == PermissionState::granted; }

Task<ToolResult> ConsentGate::call(std::string name, JSONObject arguments) {
  if (!granted()) co_return ToolResult::failure(texts_.refusal);
  co_return co_await inner_->call(std::move(name), std::move(arguments));
}

Task<std::optional<std::string>> ConsentGate::snapshot(std::string tool, JSONObject arguments) {
  if (!granted()) co_return std::nullopt;
  co_return co_await inner_->snapshot(std::move(tool), std::move(arguments));
}

Task<std::string> ConsentGate::undo(std::string tool, std::string snapshot) {
  if (!granted()) throw std::runtime_error(texts_.refusal);
  co_return co_await inner_->undo(std::move(tool), std::move(snapshot));
}

Task<PermissionState> ConsentGate::permissionState() { co_return consents_->state(name()); }

Task<PermissionState> ConsentGate::requestPermission() {
  // Kept even when the file cannot be written: the answer holds until Zulmo quits.
  (void)consents_->set(name(), PermissionState::granted);
  co_await inner_->requestPermission();
  co_return co_await permissionState();
}

Task<std::optional<std::string>> ConsentGate::admit(std::string client) {
  switch (consents_->state(name())) {
    case PermissionState::granted:
      co_return std::nullopt;
    case PermissionState::denied:
      co_return texts_.refusal;
    default:
      break;
  }
  const auto answered = co_await answer(std::move(client));
  if (answered == ConsentPrompt::Answer::allow) co_return std::nullopt;
  co_return texts_.refusal;
}

Task<ConsentPrompt::Answer> ConsentGate::answer(std::string client) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto keep = [self = shared_from_this(), client = std::move(client),
               executor](ResumeWith<ConsentPrompt::Answer> resume) {
    bool start = false;
    {
      std::lock_guard lock(self->mutex_);
      // Answered between the caller's look at the state and now: no second question.
      switch (self->consents_->state(self->name())) {
        case PermissionState::granted:
          resume(nullptr, ConsentPrompt::Answer::allow);
          return;
        case PermissionState::denied:
          resume(nullptr, ConsentPrompt::Answer::deny);
          return;
        default:
          break;
      }
      self->waiting_.push_back(std::move(resume));
      start = !std::exchange(self->asking_, true);
    }
    if (start) boost::asio::co_spawn(executor, self->askAndTell(client), boost::asio::detached);
  };
  co_return co_await suspendUntilResumed<ConsentPrompt::Answer>(keep);
}

Task<void> ConsentGate::askAndTell(std::string client) {
  auto self = shared_from_this();  // the question outlives every caller that waits for it
  ConsentQuestion question{name(), client + " wants to use your " + texts_.what, texts_.body};
  auto answered = ConsentPrompt::Answer::none;
  try {
    answered = co_await prompt_->ask(std::move(question));
  } catch (const std::exception&) {
    answered = ConsentPrompt::Answer::none;
  }
  std::vector<ResumeWith<ConsentPrompt::Answer>> taken;
  {
    std::lock_guard lock(mutex_);
    // Stored before anyone resumes, so that a call arriving now finds the answer.
    if (answered == ConsentPrompt::Answer::allow) {
      (void)consents_->set(name(), PermissionState::granted);
    } else if (answered == ConsentPrompt::Answer::deny) {
      (void)consents_->set(name(), PermissionState::denied);
    }
    taken.swap(waiting_);
    asking_ = false;
  }
  for (auto& resume : taken) resume(nullptr, answered);
}

}  // namespace zulmo
