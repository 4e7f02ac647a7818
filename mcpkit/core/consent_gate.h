#pragma once
// ConsentGate: puts the user's consent in front of an integration whose data Zulmo keeps itself
// (reminders, notes), the way the system asks before an app reads them elsewhere. It wraps the
// integration's provider and passes everything through, except:
//
// - admit(): granted lets the call through; denied refuses it with the integration's permission
//   text; not yet answered asks the user (ConsentPrompt) and waits for the answer. "Allow" grants
//   and lets the call through, "Don't Allow" denies. Calls that arrive while a question is open
//   wait for that same question: one question per integration at a time.
//   Without an answer the call is refused and the state stays as it was: at once where nobody can
//   be asked; after a dismissal, and for kAskAgainAfter after it, without asking again (a closed
//   question is not put back at every call); a question not answered within the prompt's limit
//   stays on screen, the call is refused with kOnScreen added, later calls are refused the same
//   way without a second question, and the late answer is kept.
// - An answer given elsewhere (the window's Allow, `zulmo allow|deny`: anything that sets the
//   Consents) while a question is open takes the question off the screen and decides the calls
//   waiting for it, at once.
// - call(), snapshot() and undo() refuse unless granted, so nothing is read or changed without
//   consent whoever calls them.
// - permissionState() is the stored answer: the user's, whatever the store's folder allows (a
//   folder that cannot be written fails the calls with the provider's own text);
//   requestPermission() (the Allow buttons) grants, then lets the provider set up its store.
//
// Thread-safety: like any provider, every member may run for many calls at once.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/consent_question.h"
#include "mcpkit/core/consents.h"
#include "mcpkit/core/resume_later.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_provider.h"

namespace zulmo {

class ConsentPrompt {
 public:
  enum class Answer {
    allow,
    deny,
    dismissed,    // closed without a button
    unanswered,   // the limit passed; the question stays on screen and answers late
    unavailable,  // nobody can be asked here: no notification server, or one without buttons
  };
  using LateAnswer = std::function<void(Answer)>;
  virtual ~ConsentPrompt() = default;
  // Shows the question and waits for the answer, for at most the prompt's own limit. After
  // `unanswered`, the question's own answer (allow, deny or dismissed) goes to `late`, at most
  // once, on any thread. Never throws.
  virtual Task<Answer> ask(ConsentQuestion question, LateAnswer late) = 0;
  // Takes the question of `integration` off the screen when one is there (it was answered
  // elsewhere); its late answer is then not given. Returns at once; any thread.
  virtual void withdraw(const std::string& integration) = 0;
};

class ConsentGate : public ToolProvider, public std::enable_shared_from_this<ConsentGate> {
 public:
  struct Texts {
    std::string what;     // "Reminders": the end of the question's title
    std::string body;     // what the integration lets an app do
    std::string refusal;  // the permission text a call fails with while nobody has said yes
    std::string denied;   // the same once the person said no: "not allowed", not "yet"
  };
  // Told when the integration's question opens (where the user can answer it) and when it is
  // no longer open (nullopt). Called outside the gate's lock, on any thread.
  using QuestionObserver =
      std::function<void(const std::string& integration, std::optional<ConsentQuestion>)>;

  static constexpr std::chrono::seconds kAskAgainAfter{60};
  // Added to the refusal while the question waits on the screen.
  static constexpr const char* kOnScreen =
      "A question about it is waiting on the screen: answer it there, then try again.";

  static std::shared_ptr<ConsentGate> create(std::shared_ptr<ToolProvider> inner,
                                             std::shared_ptr<Consents> consents,
                                             std::shared_ptr<ConsentPrompt> prompt, Texts texts,
                                             NowFunction now = systemNow,
                                             QuestionObserver observer = {});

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
  // The question open now (on screen, or waiting for an answer where no notification can ask).
  std::optional<ConsentQuestion> openQuestion() const;

 private:
  using Answer = ConsentPrompt::Answer;

  ConsentGate(std::shared_ptr<ToolProvider> inner, std::shared_ptr<Consents> consents,
              std::shared_ptr<ConsentPrompt> prompt, Texts texts, NowFunction now,
              QuestionObserver observer);
  bool granted() const;
  const std::string& refusal() const;  // the text for the stored answer
  ConsentQuestion question(const std::string& client) const;
  // Asks the user, or joins the question already open.
  Task<Answer> answer(std::string client);
  Task<void> askAndTell(std::string client);
  void lateAnswer(Answer answer);
  // The Consents changed (from anywhere): an answer decides the open question.
  void settled(PermissionState state);
  void setFromQuestion(PermissionState state);
  void tell(std::optional<ConsentQuestion> question);

  std::shared_ptr<ToolProvider> inner_;
  std::shared_ptr<Consents> consents_;
  std::shared_ptr<ConsentPrompt> prompt_;
  Texts texts_;
  NowFunction now_;
  QuestionObserver observer_;

  mutable std::mutex mutex_;
  bool asking_ = false;        // a question is being asked, within the prompt's limit
  bool onScreen_ = false;      // past the limit, still on screen
  bool fromQuestion_ = false;  // the answer being stored is the question's own
  std::optional<ConsentQuestion> open_;
  std::optional<TimePoint> dismissedAt_;
  std::vector<ResumeWith<Answer>> waiting_;
};

// An app's name as it may be shown in a question or a notification: printable (no control
// characters, no bidirectional marks), markup characters left out, white space trimmed, at most
// 64 characters; "An app" when nothing is left.
std::string consentClientName(std::string_view client);

}  // namespace zulmo
