#pragma once
// LocalModel: the language model that lives on this machine, as the on-device AI tool needs it
// (a local OpenAI-compatible chat endpoint on Linux; a fake in tests).

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "mcpkit/core/task.h"

namespace zulmo {

enum class ModelAvailability {
  available,
  deviceNotEligible,
  notEnabled,     // no model configured
  modelNotReady,  // the model is still loading
  other,          // nothing answers, or something else is wrong
};

// A failed answer. what() is one sentence for the user.
class LocalModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server is still loading its model (it may list models before it can answer).
class LocalModelNotReady : public LocalModelError {
 public:
  LocalModelNotReady() : LocalModelError("The model is still loading.") {}
};

// The answer did not come within the limit; the request has been abandoned.
class LocalModelTimedOut : public std::runtime_error {
 public:
  LocalModelTimedOut() : std::runtime_error("The model took too long to answer.") {}
};

class LocalModel {
 public:
  virtual ~LocalModel() = default;
  // Never throws.
  virtual Task<ModelAvailability> availability() = 0;
  // Why a model that is set up is not used (a sentence), when availability() finds notEnabled
  // for that reason; "" when none is set up.
  virtual std::string refusal() const { return {}; }
  // One answer to `prompt`, with `instructions` as the system's guidance when given, within
  // `limit`. Throws LocalModelTimedOut at the limit, LocalModelNotReady while the model loads,
  // LocalModelError otherwise.
  virtual Task<std::string> respond(std::optional<std::string> instructions, std::string prompt,
                                    std::chrono::milliseconds limit) = 0;
};

}  // namespace zulmo
