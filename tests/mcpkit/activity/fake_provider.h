#pragma once
// A tool provider for activity tests: each tool's snapshot, result and undo are set by the test.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/core/tool_provider.h"

namespace zulmo::test {

class FakeProvider : public ToolProvider {
 public:
  struct Tool {
    std::optional<std::string> snapshot;
    ToolResult result = ToolResult::text("Done.");
    bool canUndo = true;
  };

  FakeProvider(std::string name, std::map<std::string, Tool> tools)
      : name_(std::move(name)), tools_(std::move(tools)) {}

  std::string name() const override { return name_; }
  std::vector<ToolDefinition> tools() const override {
    std::vector<ToolDefinition> definitions;
    for (const auto& [tool, behaviour] : tools_) {
      definitions.push_back({tool, std::nullopt, "A test tool.", object({}), std::nullopt, {}});
    }
    return definitions;
  }
  Task<ToolResult> call(std::string name, JSONObject) override {
    // Give other calls a chance to run in between, as real providers that wait on I/O do.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    auto found = tools_.find(name);
    co_return found == tools_.end() ? unknownTool(name) : found->second.result;
  }
  Task<std::optional<std::string>> snapshot(std::string tool, JSONObject) override {
    auto found = tools_.find(tool);
    co_return found == tools_.end() ? std::nullopt : found->second.snapshot;
  }
  Task<std::string> undo(std::string tool, std::string snapshot) override {
    auto found = tools_.find(tool);
    if (found == tools_.end() || !found->second.canUndo) co_return co_await ToolProvider::undo(tool, snapshot);
    {
      std::lock_guard lock(mutex_);
      undone_.push_back({tool, snapshot});
    }
    if (onUndo) co_await onUndo();
    co_return "Put back " + tool + ".";
  }
  Task<PermissionState> permissionState() override { co_return PermissionState::notApplicable; }

  std::vector<std::pair<std::string, std::string>> undone() const {
    std::lock_guard lock(mutex_);
    return undone_;
  }

  // Runs inside undo() after the snapshot was taken: a test can record meanwhile, wait or throw.
  std::function<Task<void>()> onUndo;

 private:
  std::string name_;
  std::map<std::string, Tool> tools_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> undone_;
};

}  // namespace zulmo::test
