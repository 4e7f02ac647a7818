/*
 * Tests the on-device AI provider's single tool against a scripted model. FakeModel reports a set
 * availability, counts calls to respond and keeps the last instructions, prompt and time limit.
 * Its answer function can return text or throw. ask builds a provider around the model and runs
 * one ask_on_device_ai call to completion. The cases check that arguments are checked before the
 * model is asked, that availability is checked first, how each failure is worded, and which model
 * addresses the setting reads and accepts.
 */
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"

#include <gtest/gtest.h>

#include "tests/support/async.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// The local model as a test scripts it; records what it was asked.
struct FakeModel : LocalModel {
  ModelAvailability available = ModelAvailability::available;
  // A test makes respond fail with a given error by throwing from this function.
  std::function<std::string()> answer = [] { return std::string("An answer."); };
  // Stays 0 when the provider refuses before reaching the model.
  int asked = 0;
  std::optional<std::string> instructions;
  std::string prompt;
  std::chrono::milliseconds limit{0};

  Task<ModelAvailability> availability() override { co_return available; }
  Task<std::string> respond(std::optional<std::string> givenInstructions, std::string givenPrompt,
                            std::chrono::milliseconds givenLimit) override {
    ++asked;
    instructions = std::move(givenInstructions);
    prompt = std::move(givenPrompt);
    limit = givenLimit;
    co_return answer();
  }
};

ToolResult ask(const std::shared_ptr<FakeModel>& model, JSONObject arguments) {
  AppleIntelligenceProvider provider(model);
  return test::runTask(provider.call("ask_on_device_ai", std::move(arguments)));
}

TEST(AppleIntelligenceProviderTest, ToolNamePermissionAndUnknownTool) {
  AppleIntelligenceProvider provider(std::make_shared<FakeModel>());
  EXPECT_EQ(provider.name(), "appleintelligence");
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::granted);
  const auto tools = provider.tools();
  ASSERT_EQ(tools.size(), 1u);
  // dumpJSON writes keys sorted, so the expected text lists them alphabetically.
  EXPECT_EQ(
      dumpJSON(tools[0].toJSON()),
      R"({"annotations":{"readOnlyHint":true},"description":"Ask the AI that lives on this computer. The question and answer stay on this computer — nothing is sent to any company over the internet. Good for short writing, summaries, rewrites and quick questions.","inputSchema":{"properties":{"instructions":{"description":"Optional guidance on how to answer, e.g. \"Answer in one short sentence.\"","type":"string"},"prompt":{"description":"The question or instruction to answer.","type":"string"}},"required":["prompt"],"type":"object"},"name":"ask_on_device_ai"})");
  // ask_ai is not this provider's tool name.
  const auto result = test::runTask(provider.call("ask_ai", {}));
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(), "Unknown tool \"ask_ai\".");
}

TEST(AppleIntelligenceProviderTest, MissingPrompt) {
  // An absent, whitespace-only, numeric or null prompt all count as missing.
  const JSONObject cases[] = {
      {},
      {{"prompt", "\n\n"}},
      {{"prompt", " \t\r\n "}},
      {{"prompt", std::int64_t{42}}},
      {{"prompt", nullptr}},
  };
  for (const auto& arguments : cases) {
    auto model = std::make_shared<FakeModel>();
    const auto result = ask(model, arguments);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(),
              "ask_on_device_ai needs a \"prompt\" — the question for this computer's AI.");
    // The model is never called for a refused prompt.
    EXPECT_EQ(model->asked, 0);
  }
}

TEST(AppleIntelligenceProviderTest, UnavailableFailsAtOnce) {
  struct Case {
    ModelAvailability availability;
    const char* text;
  };
  // Each availability other than available has its own text, and respond is not called.
  const Case cases[] = {
      {ModelAvailability::deviceNotEligible,
       "This computer cannot run Local AI, so there is no on-device AI to ask."},
      {ModelAvailability::notEnabled,
       "No local AI model is set up on this computer. Start a local model server that speaks the "
       "OpenAI chat API (llama.cpp's llama-server, Ollama, …) and put its address in Zulmo "
       "Settings "
       "→ Local AI (the localModelURL setting)."},
      {ModelAvailability::modelNotReady,
       "This computer is still getting its AI model ready. Try again in a few minutes."},
      {ModelAvailability::other, "This computer's AI is not available right now."},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<FakeModel>();
    model->available = c.availability;
    const auto result = ask(model, {{"prompt", "Hi"}});
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text);
    EXPECT_EQ(model->asked, 0);
  }
}

TEST(AppleIntelligenceProviderTest, AsksWithTrimmedPromptAndInstructionsAsGiven) {
  struct Case {
    JSONObject arguments;
    std::optional<std::string> instructions;
  };
  // The prompt is trimmed at both ends, while instructions pass exactly as given, spaces included.
  // A non-string instructions value becomes nullopt, as does a missing one.
  const Case cases[] = {
      {{{"prompt", "  Write a haiku.\n"}, {"instructions", "  Answer briefly. "}},
       std::string("  Answer briefly. ")},
      {{{"prompt", "Write a haiku."}, {"instructions", std::int64_t{3}}}, std::nullopt},
      {{{"prompt", "Write a haiku."}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<FakeModel>();
    model->answer = [] { return std::string("  Autumn moonlight —\na worm digs silently\n"); };
    const auto result = ask(model, c.arguments);
    EXPECT_FALSE(result.failed());
    // The answer is returned untouched, keeping its leading spaces and final newline.
    EXPECT_EQ(*result.firstText(), "  Autumn moonlight —\na worm digs silently\n");
    EXPECT_EQ(model->prompt, "Write a haiku.");
    EXPECT_EQ(model->instructions, c.instructions);
    // Every request goes to the model with a 60-second limit.
    EXPECT_EQ(model->limit, 60s);
  }
}

TEST(AppleIntelligenceProviderTest, FailedAnswers) {
  struct Case {
    std::function<std::string()> answer;
    const char* text;
  };
  // Timeout and not-ready errors get fixed texts, while a LocalModelError's own message follows a
  // colon.
  const Case cases[] = {
      {[]() -> std::string { throw LocalModelTimedOut(); },
       "This computer's AI took longer than a minute to answer. Try a shorter question."},
      {[]() -> std::string { throw LocalModelNotReady(); },
       "This computer is still getting its AI model ready. Try again in a few minutes."},
      {[]() -> std::string {
         throw LocalModelError("The model server answered with HTTP status 500.");
       },
       "This computer's AI could not answer that: The model server answered with HTTP status 500."},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<FakeModel>();
    model->answer = c.answer;
    const auto result = ask(model, {{"prompt", "Hi"}});
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text);
  }
}

// Only a loopback address can be set; one found in the file reads as it is, so that a call can
// name it (the model never asks it).
TEST(AppleIntelligenceProviderTest, ModelAddressIsLoopbackOnly) {
  struct Case {
    nlohmann::json stored;
    const char* reads;
  };
  // read returns any stored string unchanged, even a non-loopback address, and a non-string value
  // reads as empty.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"", ""},
      {"http://192.168.1.20:8080", "http://192.168.1.20:8080"},
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {42, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppleIntelligenceProvider::modelURLKey.read(&c.stored), c.reads) << c.stored;
  }
  // A missing value, passed as nullptr, also reads as empty.
  EXPECT_EQ(AppleIntelligenceProvider::modelURLKey.read(nullptr), "");
  // accepts takes a bracketed IPv6 loopback address and refuses a private network address.
  EXPECT_TRUE(AppleIntelligenceProvider::modelURLKey.accepts("http://[::1]:8080"));
  EXPECT_FALSE(AppleIntelligenceProvider::modelURLKey.accepts("http://10.0.0.2:8080"));
}

}  // namespace
}  // namespace zulmo
