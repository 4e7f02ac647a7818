#pragma once
// ConsentGate: puts the user's consent in front of an integration whose data Zulmo keeps itself
// (reminders, notes), the way the system asks before an app reads them elsewhere. It wraps the
// integration's provider and passes everything through, except:
//
// - admit(): granted lets the call through; denied refuses it with the integration's permission
//   text; not yet answered asks the user (ConsentPrompt) and waits for the answer. "Allow" grants
//   and lets the call through, "Don't Allow" denies; no answer (no notification server, nobody
//   there) refuses the call and leaves the state as it was. Calls that arrive while a question is
//   open wait for that same question: one question per integration at a time.
// - call(), snapshot() and undo() refuse unless granted, so nothing is read or changed without
//   consent whoever calls them.
// - permissionState() is the stored answer: the user's, whatever the store's folder allows (a
//   folder that cannot be written fails the calls with the provider's own text);
//   requestPermission() (the Allow buttons) grants, then lets the provider set up its store.
//
// Thread-safety: like any provider, every member may run for many calls at once.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/consents.h"
#include "mcpkit/core/resume_later.h"
#include "mcpkit/core/tool_provider.h"

namespace zulmo {

// What the user is asked: "{client} wants to use your {what}".
struct ConsentQuestion {
  std::string integration;  // the integration id ("reminders")
  std::string title;        // "Claude wants to use your Reminders"
  std::string body;         // what the integration lets an app do
};

class ConsentPrompt {
 public:
  enum class Answer { allow, deny, none };
  virtual ~ConsentPrompt() = default;
  // Shows the question and waits for the answer, for at most the prompt's own limit; none when
  // nobody can be asked or nobody answered. Never throws.
  virtual Task<Answer> ask(ConsentQuestion question) = 0;
};

class ConsentGate : public ToolProvider, public std::enable_shared_from_this<ConsentGate> {
 public:
  struct Texts {
    std::string what;     // "Reminders": the end of the question's title
    std::string body;     // the question's body
    std::string refusal;  // the permission text a refused call fails with
  };

  static std::shared_ptr<ConsentGate> create(std::shared_ptr<ToolProvider> inner,
                                             std::shared_ptr<Consents> consents,
                                             std::shared_ptr<ConsentPrompt> prompt, Texts texts);

  std::string name() const override { return inner_->name(); }
  std::vector<ToolDefinition> tools() const override { return inner_->tools(); }
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<std::optional<std::string>> snapshot(std::string tool, JSONObject arguments) override;
  Task<std::string> undo(std::string tool, std::string snapshot) override;
  Task<PermissionState> permissionState() override;
  Task<PermissionState> requestPermission() override;
  Task<std::optional<std::string>> admit(std::string client) override;
  // The provider's own: its default choices are read only once the user allowed it.
  IntegrationAccess* access() override { return inner_->access(); }

  const std::shared_ptr<ToolProvider>& inner() const { return inner_; }

 private:
  ConsentGate(std::shared_ptr<ToolProvider> inner, std::shared_ptr<Consents> consents,
              std::shared_ptr<ConsentPrompt> prompt, Texts texts);
  bool granted() const;
  // Asks the user, or joins the question already open.
  Task<ConsentPrompt::Answer> answer(std::string client);
  Task<void> askAndTell(std::string client);

  std::shared_ptr<ToolProvider> inner_;
  std::shared_ptr<Consents> consents_;
  std::shared_ptr<ConsentPrompt> prompt_;
  Texts texts_;

  std::mutex mutex_;
  bool asking_ = false;
  std::vector<ResumeWith<ConsentPrompt::Answer>> waiting_;
};

}  // namespace zulmo
