#pragma once
// A scriptable ToolProvider for tests of the request service, the registry and the activity
// record: each tool's answer, snapshot and undo are set by the test. It asks for consent like the
// reminders provider does: its permission and its default choices are set by the test too.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/core/tool.h"
#include "mcpkit/core/tool_provider.h"

namespace zulmo::test {

class FakeProvider : public ToolProvider, public IntegrationAccess {
 public:
  using Behaviour = std::function<ToolResult(const JSONObject&)>;

  // A tool given by value: its snapshot and result, and whether undo() puts it back.
  struct Tool {
    std::optional<std::string> snapshot;
    ToolResult result = ToolResult::text("Done.");
    bool canUndo = true;
  };

  explicit FakeProvider(std::string name = "fake") : name_(std::move(name)) {}
  // Tools in name order. Each call first lets other calls run, as providers that wait on I/O do.
  FakeProvider(std::string name, const std::map<std::string, Tool>& tools)
      : name_(std::move(name)) {
    for (const auto& [toolName, tool] : tools) {
      add(toolName, {[result = tool.result](const JSONObject&) { return result; }, tool.snapshot,
                     tool.canUndo, true});
    }
  }

  // Adds a tool answering with `behaviour`; `snapshot` is what snapshot() gives for it. Its undo
  // is refused as the default refuses it.
  FakeProvider& tool(std::string toolName, Behaviour behaviour,
                     std::optional<std::string> snapshot = std::nullopt) {
    add(std::move(toolName), {std::move(behaviour), std::move(snapshot), false, false});
    return *this;
  }

  std::string name() const override { return name_; }
  std::vector<ToolDefinition> tools() const override { return definitions_; }

  Task<ToolResult> call(std::string toolName, JSONObject arguments) override {
    ++calls;
    {
      std::lock_guard lock(mutex_);
      lastArguments = arguments;
    }
    auto it = entries_.find(toolName);
    if (it == entries_.end()) co_return unknownTool(toolName);
    if (it->second.yield) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    co_return it->second.behaviour(arguments);
  }

  // Lets every call through, noting which app asked.
  Task<std::optional<std::string>> admit(std::string client) override {
    std::lock_guard lock(mutex_);
    admitted_.push_back(std::move(client));
    co_return std::nullopt;
  }

  Task<std::optional<std::string>> snapshot(std::string toolName, JSONObject) override {
    ++snapshots;
    auto it = entries_.find(toolName);
    co_return it == entries_.end() ? std::nullopt : it->second.snapshot;
  }

  Task<std::string> undo(std::string toolName, std::string snapshot) override {
    auto it = entries_.find(toolName);
    if (it == entries_.end() || !it->second.canUndo) {
      co_return co_await ToolProvider::undo(toolName, snapshot);
    }
    {
      std::lock_guard lock(mutex_);
      undone_.emplace_back(toolName, snapshot);
    }
    if (onUndo) co_await onUndo();
    co_return "Put back " + toolName + ".";
  }

  Task<PermissionState> permissionState() override { co_return permission; }
  IntegrationAccess* access() override { return this; }
  Task<std::vector<std::string>> defaultChoices() override {
    ++choiceReads;
    co_return choices;
  }

  std::vector<std::pair<std::string, std::string>> undone() const {
    std::lock_guard lock(mutex_);
    return undone_;
  }

  // The app each call was admitted for, in order.
  std::vector<std::string> admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
  }

  std::atomic<int> calls{0};
  std::atomic<int> snapshots{0};
  JSONObject lastArguments;
  PermissionState permission = PermissionState::granted;
  std::vector<std::string> choices;
  std::atomic<int> choiceReads{0};
  // Runs inside undo() after the snapshot was taken: a test can record meanwhile, wait or throw.
  std::function<Task<void>()> onUndo;

 private:
  struct Entry {
    Behaviour behaviour;
    std::optional<std::string> snapshot;
    bool canUndo = false;
    bool yield = false;
  };

  void add(std::string toolName, Entry entry) {
    definitions_.push_back(ToolDefinition{toolName, std::nullopt, "A fake tool.", object({}),
                                          std::nullopt, ToolAnnotations{}});
    entries_[std::move(toolName)] = std::move(entry);
  }

  std::string name_;
  std::vector<ToolDefinition> definitions_;
  std::map<std::string, Entry> entries_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> undone_;
  std::vector<std::string> admitted_;
};

}  // namespace zulmo::test
