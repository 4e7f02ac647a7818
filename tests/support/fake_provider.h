#pragma once
// A scriptable ToolProvider for tests of the request service and the activity record.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mcpkit/core/tool_provider.h"

namespace zulmo::test {

class FakeProvider : public ToolProvider {
 public:
  using Behaviour = std::function<ToolResult(const JSONObject&)>;

  explicit FakeProvider(std::string name = "fake") : name_(std::move(name)) {}

  // Adds a tool answering with `behaviour`; `snapshot` is what snapshot() gives for it.
  FakeProvider& tool(std::string toolName, Behaviour behaviour,
                     std::optional<std::string> snapshot = std::nullopt) {
    tools_.push_back(ToolDefinition{toolName, std::nullopt, "A fake tool.",
                                    object({}), std::nullopt, ToolAnnotations{}});
    behaviours_[toolName] = std::move(behaviour);
    snapshots_[toolName] = std::move(snapshot);
    return *this;
  }

  std::string name() const override { return name_; }
  std::vector<ToolDefinition> tools() const override { return tools_; }

  Task<ToolResult> call(std::string toolName, JSONObject arguments) override {
    ++calls;
    {
      std::lock_guard lock(mutex_);
      lastArguments = arguments;
    }
    auto it = behaviours_.find(toolName);
    if (it == behaviours_.end()) co_return unknownTool(toolName);
    co_return it->second(arguments);
  }

  Task<std::optional<std::string>> snapshot(std::string toolName, JSONObject) override {
    ++snapshots;
    auto it = snapshots_.find(toolName);
    co_return it == snapshots_.end() ? std::nullopt : it->second;
  }

  Task<PermissionState> permissionState() override { co_return PermissionState::granted; }

  std::atomic<int> calls{0};
  std::atomic<int> snapshots{0};
  JSONObject lastArguments;

 private:
  std::string name_;
  std::vector<ToolDefinition> tools_;
  std::map<std::string, Behaviour> behaviours_;
  std::map<std::string, std::optional<std::string>> snapshots_;
  std::mutex mutex_;
};

}  // namespace zulmo::test
