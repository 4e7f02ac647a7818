/*
 * Serves one tool, ask_on_device_ai. Each call first asks the model whether it is available, turns
 * every state except available into a fixed failure sentence, and then asks for one answer within
 * limit_. Any exception from that answer becomes a failure result, so call never throws.
 * loopbackOnly is the check that modelURLKey runs when the URL setting is written.
 */
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"

#include <utility>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/integrations/intelligence/loopback_url.h"

namespace zulmo {

std::optional<std::string> AppleIntelligenceProvider::loopbackOnly(const nlohmann::json& stored) {
  auto text = SettingKey<std::string>::byKind(stored);
  if (!text || text->empty() || LoopbackURL::parse(*text)) return text;
  return std::nullopt;
}

AppleIntelligenceProvider::AppleIntelligenceProvider(std::shared_ptr<LocalModel> model,
                                                     std::chrono::milliseconds limit)
    : model_(std::move(model)), limit_(limit) {}

std::vector<ToolDefinition> AppleIntelligenceProvider::tools() const {
  ToolDefinition tool;
  tool.name = "ask_on_device_ai";
  tool.description =
      "Ask the AI that lives on this computer. The question and answer stay on this computer — "
      "nothing is sent to any company over the internet. Good for short writing, summaries, "
      "rewrites and quick questions.";
  tool.inputSchema = object(
      {{"prompt", property("string", "The question or instruction to answer.")},
       {"instructions",
        property("string",
                 "Optional guidance on how to answer, e.g. \"Answer in one short sentence.\"")}},
      {"prompt"});
  tool.annotations = toolHints(true, std::nullopt, std::nullopt);
  return {tool};
}

Task<ToolResult> AppleIntelligenceProvider::call(std::string name, JSONObject arguments) {
  if (name != "ask_on_device_ai") co_return unknownTool(name);
  auto prompt = trimmedTextArgument(arguments, "prompt");
  if (!prompt) co_return ToolResult::failure(std::string(kMissingPrompt));

  // Starts as other, so an availability() that throws anyway ends in the kUnavailable failure.
  ModelAvailability availability = ModelAvailability::other;
  try {
    availability = co_await model_->availability();
  } catch (...) {
  }
  // Only available goes on to the answer. Each other state returns its own fixed sentence.
  switch (availability) {
    case ModelAvailability::available:
      break;
    case ModelAvailability::deviceNotEligible:
      co_return ToolResult::failure(std::string(kNotEligible));
    case ModelAvailability::notEnabled: {
      std::string text(kNotSetUp);
      // The model's refusal sentence is added only when an address is set but was refused.
      // Otherwise only kNotSetUp is shown.
      if (const std::string why = model_->refusal(); !why.empty()) text += " " + why;
      co_return ToolResult::failure(std::move(text));
    }
    case ModelAvailability::modelNotReady:
      co_return ToolResult::failure(std::string(kNotReady));
    case ModelAvailability::other:
      co_return ToolResult::failure(std::string(kUnavailable));
  }

  std::optional<std::string> instructions;
  if (const std::string* given = textArgument(arguments, "instructions")) instructions = *given;

  // The handlers only record the message. The result is returned once, after the try block.
  std::optional<std::string> failure;
  std::string answer;
  try {
    answer = co_await model_->respond(std::move(instructions), std::move(*prompt), limit_);
  } catch (const LocalModelTimedOut&) {
    failure = std::string(kTimedOut);
  } catch (const LocalModelNotReady&) {
    // Found loading only once asked: the same answer as when the check finds it loading.
    failure = std::string(kNotReady);
  } catch (const std::exception& error) {
    // kFailed ends in ": ", so the model's one-sentence what() completes it.
    failure = std::string(kFailed) + error.what();
  }
  if (failure) co_return ToolResult::failure(std::move(*failure));
  co_return ToolResult::text(std::move(answer));
}

// No permission is needed, so the state is always granted.
Task<PermissionState> AppleIntelligenceProvider::permissionState() {
  co_return PermissionState::granted;
}

}  // namespace zulmo
