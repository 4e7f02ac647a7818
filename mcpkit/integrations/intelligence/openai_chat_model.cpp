/*
 * Implements LocalModel on top of a local server's chat completions API. The URL and model name
 * are read from the two settings at each use, so a changed setting applies on the next call.
 * availability probes GET {basePath}/models. respond may look up the first model id the same way,
 * then POSTs the body built by requestBody under one deadline. answerText turns the status and
 * body into the answer or an exception. Transport errors from loopbackRequest become
 * LocalModelTimedOut or a LocalModelError carrying one sentence for the user.
 */
#include "mcpkit/integrations/intelligence/openai_chat_model.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "mcpkit/core/tool.h"
#include "mcpkit/integrations/intelligence/loopback_http_client.h"

namespace zulmo {
namespace {

// Both availability and answerText read 503 as the model still loading.
constexpr unsigned kLoading = 503;

// Trims trailing spaces and newlines, then ends the text with a period unless it already ends in
// '.', '!' or '?'. For example "model not found\n" gives "model not found.", and an empty text
// stays empty.
std::string sentence(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

// The server's own words about a failure: {"error": {"message": ...}} (OpenAI, llama.cpp) or
// {"error": "..."} (Ollama).
std::optional<std::string> serverMessage(const std::string& body) {
  // Parsing without exceptions means a body that is not JSON fails the is_object test and gives
  // nothing.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("error")) return std::nullopt;
  const auto& error = json["error"];
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    return error["message"].get<std::string>();
  }
  return std::nullopt;
}

std::string refusalOf(const std::string& text, const std::string& why) {
  return "The localModelURL setting \"" + text + "\" was refused: " + why + ".";
}

}  // namespace

OpenAIChatModel::OpenAIChatModel(Setting url, Setting model)
    : url_(std::move(url)), model_(std::move(model)) {}

// An empty or refused URL gives notEnabled, and a probe that throws gives other. Status 503 gives
// modelNotReady, 200 gives available, and any other status gives other.
Task<ModelAvailability> OpenAIChatModel::availability() {
  const std::string text = url_();
  if (text.empty()) co_return ModelAvailability::notEnabled;
  std::string why;
  const auto url = LoopbackURL::parse(text, &why);
  // Only loopback addresses are ever asked: anything else is as good as none.
  if (!url) {
    std::cerr << "zulmo: " << refusalOf(text, why) << "\n";
    co_return ModelAvailability::notEnabled;
  }
  HTTPReply reply;
  try {
    reply = co_await loopbackRequest(*url, "GET", url->basePath + "/models", "", kProbeLimit);
  } catch (...) {
    co_return ModelAvailability::other;
  }
  if (reply.status == kLoading) co_return ModelAvailability::modelNotReady;
  if (reply.status == 200) co_return ModelAvailability::available;
  co_return ModelAvailability::other;
}

// Gives a sentence only for an address that is set but refused, which is the notEnabled case of
// availability.
std::string OpenAIChatModel::refusal() const {
  const std::string text = url_();
  std::string why;
  if (text.empty() || LoopbackURL::parse(text, &why)) return {};
  return refusalOf(text, why);
}

Task<std::string> OpenAIChatModel::respond(std::optional<std::string> instructions,
                                           std::string prompt, std::chrono::milliseconds limit) {
  // Parses the setting again, since it may have changed after availability was checked.
  const auto url = LoopbackURL::parse(url_());
  if (!url) throw LocalModelError("No local model is set up.");
  // The model lookup and the chat request share one deadline. left() never gives less than 1 ms,
  // so a used-up budget still produces a positive limit that times out. With 60000 ms and a lookup
  // taking 200 ms, the chat request gets about 59800 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };

  std::string model = model_();
  if (model.empty()) {
    // Ollama needs a name; take the first model the server has.
    try {
      const auto reply =
          co_await loopbackRequest(*url, "GET", url->basePath + "/models", "", left());
      const auto json = nlohmann::json::parse(reply.body, nullptr, false);
      if (reply.status == 200 && json.is_object() && json.contains("data") &&
          json["data"].is_array() && !json["data"].empty() && json["data"][0].is_object() &&
          json["data"][0].contains("id") && json["data"][0]["id"].is_string()) {
        model = json["data"][0]["id"].get<std::string>();
      }
    } catch (const HTTPClientError& error) {
      if (error.kind() == HTTPClientError::Kind::timedOut) throw LocalModelTimedOut();
    }
  }

  HTTPReply reply;
  try {
    reply = co_await loopbackRequest(*url, "POST", url->basePath + "/chat/completions",
                                     requestBody(model, instructions, prompt), left());
  } catch (const HTTPClientError& error) {
    if (error.kind() == HTTPClientError::Kind::timedOut) throw LocalModelTimedOut();
    if (error.kind() == HTTPClientError::Kind::unreachable) {
      throw LocalModelError("Nothing answers at the local model's address.");
    }
    if (error.kind() == HTTPClientError::Kind::tooLarge) {
      // kMaxReplyBytes >> 20 is 16, so the message says "larger than 16 MiB".
      throw LocalModelError("The local model's answer is larger than " +
                            std::to_string(kMaxReplyBytes >> 20) + " MiB.");
    }
    // A protocol error keeps its step text, for example "…broke off (Reading: end of stream)."
    // with sentence adding the final period.
    throw LocalModelError(
        sentence(std::string("The local model's answer broke off (") + error.what() + ")"));
  }
  co_return answerText(reply.status, reply.body);
}

// The system message goes first and only when instructions are given. With stream false the whole
// answer arrives in one reply, and "model" is left out when empty.
std::string OpenAIChatModel::requestBody(const std::string& model,
                                         const std::optional<std::string>& instructions,
                                         const std::string& prompt) {
  nlohmann::json messages = nlohmann::json::array();
  if (instructions) messages.push_back({{"role", "system"}, {"content", *instructions}});
  messages.push_back({{"role", "user"}, {"content", prompt}});
  nlohmann::json body = {{"messages", messages}, {"stream", false}};
  if (!model.empty()) body["model"] = model;
  return dumpJSON(body);
}

// Status 503 throws LocalModelNotReady. Any other status except 200 throws the server's own
// message, or a sentence with the status when there is none. A 200 reply such as
// {"choices":[{"message":{"content":"Hi"}}]} gives "Hi", and any other shape throws.
std::string OpenAIChatModel::answerText(unsigned status, const std::string& body) {
  if (status == kLoading) throw LocalModelNotReady();
  if (status != 200) {
    if (auto message = serverMessage(body)) throw LocalModelError(sentence(*message));
    throw LocalModelError("The model server answered with HTTP status " + std::to_string(status) +
                          ".");
  }
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object() && json.contains("choices") && json["choices"].is_array() &&
      !json["choices"].empty()) {
    const auto& choice = json["choices"][0];
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object()) {
      const auto& message = choice["message"];
      if (message.contains("content") && message["content"].is_string()) {
        return message["content"].get<std::string>();
      }
    }
  }
  throw LocalModelError("The model server gave no answer text.");
}

}  // namespace zulmo
