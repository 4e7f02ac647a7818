#pragma once
// OpenAIChatModel: LocalModel over a local OpenAI-compatible chat endpoint (llama.cpp's server,
// Ollama), at the loopback address of a setting read at every call.
//
// Availability asks the endpoint for its models: no address set gives notEnabled, 503 (the
// model still loading) modelNotReady, 200 available, anything else (nothing answers) other. An
// address that is not on this machine is never asked: it gives notEnabled, its refusal is written
// to the log (standard error) and refusal() says why.
// An answer is one non-streaming chat request: a system message with the instructions when
// given, then the prompt as the user's message; the first choice's text is the answer.

#include <functional>
#include <string>

#include "mcpkit/integrations/intelligence/local_model.h"

namespace zulmo {

class OpenAIChatModel : public LocalModel {
 public:
  using Setting = std::function<std::string()>;
  // The time the availability check may take.
  static constexpr std::chrono::milliseconds kProbeLimit{5'000};

  // `url` gives the endpoint's address ("" when none), `model` the model's name ("" for the first
  // one the server lists); both are read at every call.
  OpenAIChatModel(Setting url, Setting model);

  Task<ModelAvailability> availability() override;
  std::string refusal() const override;
  Task<std::string> respond(std::optional<std::string> instructions, std::string prompt,
                            std::chrono::milliseconds limit) override;

  // The request body and the answer read from a reply body (pure, for tests).
  static std::string requestBody(const std::string& model,
                                 const std::optional<std::string>& instructions,
                                 const std::string& prompt);
  static std::string answerText(unsigned status, const std::string& body);

 private:
  Setting url_;
  Setting model_;
};

}  // namespace zulmo
