#pragma once
// ToolRegistry: the one place that knows the tool providers in their fixed order, which provider
// owns each tool, which tools the user turned off, and the wire text tools/list is made from.
// The request service, undo, the controller and the settings pages all read it.
//
// The providers' tools are collected once, at construction; a tool name offered by two providers
// belongs to the later one. Immutable after construction apart from the turned-off set, which
// lives in its DisabledTools store: safe to read from any thread.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcpkit/core/disabled_tools.h"
#include "mcpkit/core/tool_provider.h"

namespace zulmo {

class ToolRegistry {
 public:
  struct Tool {
    std::string name;
    std::string wireText;  // the definition as dumpJSON writes it
    ToolProvider* provider;
  };

  // `disabled` may be null: then no tool is turned off.
  explicit ToolRegistry(std::vector<std::shared_ptr<ToolProvider>> providers,
                        std::shared_ptr<DisabledTools> disabled = nullptr);

  // In the fixed order.
  const std::vector<std::shared_ptr<ToolProvider>>& providers() const { return providers_; }
  // The provider with this integration id, or null.
  std::shared_ptr<ToolProvider> provider(std::string_view integrationId) const;
  // The provider that answers a call of the tool (the last that offers it), or null.
  ToolProvider* route(std::string_view tool) const;
  // The first provider that offers the tool (the one undo asks), or null.
  ToolProvider* firstOwner(std::string_view tool) const;
  // Every tool in tools/list order, turned-off ones included.
  const std::vector<Tool>& tools() const { return tools_; }
  // The tool names of one integration, in its order (the settings pages); empty when unknown.
  std::vector<std::string> toolNames(std::string_view integrationId) const;

  bool isDisabled(std::string_view tool) const;
  // DisabledTools::refusal of the tool; nothing when it is not turned off that way.
  std::optional<std::string> disabledRefusal(std::string_view tool) const;
  std::set<std::string, std::less<>> disabledTools() const;
  // Turns a tool on or off; does nothing without a DisabledTools store. The store's error when the
  // change could not be kept (the tool is then as it was).
  [[nodiscard]] std::error_code setEnabled(const std::string& tool, bool enabled);

  // The tools/list "tools" array as JSON text, in order, without the turned-off tools. Made once
  // per turned-off set and shared: every tools/list sends it.
  std::shared_ptr<const std::string> toolsArrayText() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::vector<std::shared_ptr<ToolProvider>> providers_;
  std::shared_ptr<DisabledTools> disabled_;
  std::vector<Tool> tools_;
  std::unordered_map<std::string, ToolProvider*, TextHash, std::equal_to<>> routes_;
  std::unordered_map<std::string, ToolProvider*, TextHash, std::equal_to<>> firstOwners_;

  // The last array text made, and the turned-off set it was made for.
  mutable std::mutex arrayMutex_;
  mutable std::set<std::string, std::less<>> arrayDisabled_;
  mutable std::shared_ptr<const std::string> arrayText_;
};

}  // namespace zulmo
