#pragma once
// AppleIntelligenceProvider ("appleintelligence"): ask_on_device_ai passes a question to the
// language model on this machine and returns its answer. On Linux that model is a local
// OpenAI-compatible chat endpoint (llama.cpp's server, Ollama) whose address, a loopback address
// only, is the setting localModelURL: nothing leaves the machine. Needs no permission, keeps no
// state between calls, no snapshot, no undo.
//
// The setting refuses any other address when set. One found in the file reads as it is, so that
// the call can say why it was not used instead of claiming that nothing is set up.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/intelligence/local_model.h"

namespace zulmo {

class AppleIntelligenceProvider : public ToolProvider {
 public:
  // "" (no model) or a URL LoopbackURL accepts: anything else is refused when set.
  static std::optional<std::string> loopbackOnly(const nlohmann::json& stored);
  static inline const SettingKey<std::string> modelURLKey{
      "localModelURL", std::string(), SettingKey<std::string>::byKind, loopbackOnly};
  // The model to ask for; "" asks for the first model the server lists.
  static inline const SettingKey<std::string> modelNameKey{"localModelName", std::string()};

  static constexpr std::chrono::milliseconds kLimit{60'000};
  static constexpr std::string_view kMissingPrompt =
      "ask_on_device_ai needs a \"prompt\" — the question for this computer's AI.";
  static constexpr std::string_view kNotEligible =
      "This computer cannot run Local AI, so there is no on-device AI to ask.";
  // Followed by the reason when an address is set but refused.
  static constexpr std::string_view kNotSetUp =
      "No local AI model is set up on this computer. Start a local model server that speaks the "
      "OpenAI chat API (llama.cpp's llama-server, Ollama, …) and put its address in Zulmo Settings "
      "→ Local AI (the localModelURL setting).";
  static constexpr std::string_view kNotReady =
      "This computer is still getting its AI model ready. Try again in a few minutes.";
  static constexpr std::string_view kUnavailable = "This computer's AI is not available right now.";
  static constexpr std::string_view kTimedOut =
      "This computer's AI took longer than a minute to answer. Try a shorter question.";
  static constexpr std::string_view kFailed = "This computer's AI could not answer that: ";

  // `limit` is the time an answer may take (tests shorten it).
  explicit AppleIntelligenceProvider(std::shared_ptr<LocalModel> model,
                                     std::chrono::milliseconds limit = kLimit);

  std::string name() const override { return "appleintelligence"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

 private:
  std::shared_ptr<LocalModel> model_;
  std::chrono::milliseconds limit_;
};

}  // namespace zulmo
