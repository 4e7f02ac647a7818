/*
 * Builds the registry's lookup tables once from the providers' tool lists, then answers routing,
 * per-integration and turned-off questions from them. Calls and undo use different tables: route
 * holds the last provider that offers a name, firstOwner the first. The tools/list array text is
 * joined from each definition's prewritten wire text and cached under arrayMutex_ together with
 * the turned-off set it was made for, so a change in DisabledTools makes the next call rebuild it.
 */
#include "mcpkit/core/tool_registry.h"

namespace zulmo {

ToolRegistry::ToolRegistry(std::vector<std::shared_ptr<ToolProvider>> providers,
                           std::shared_ptr<DisabledTools> disabled)
    : providers_(std::move(providers)), disabled_(std::move(disabled)) {
  for (const auto& provider : providers_) {
    for (const auto& tool : provider->tools()) {
      // Every offered tool is kept, so a name offered by two providers appears here twice, once
      // for each provider.
      tools_.push_back({tool.name, dumpJSON(tool.toJSON()), provider.get()});
      routes_.insert_or_assign(tool.name, provider.get());  // a later provider wins
      firstOwners_.emplace(tool.name, provider.get());
    }
  }
}

std::shared_ptr<ToolProvider> ToolRegistry::provider(std::string_view integrationId) const {
  for (const auto& provider : providers_) {
    if (provider->name() == integrationId) return provider;
  }
  return nullptr;
}

ToolProvider* ToolRegistry::route(std::string_view tool) const {
  const auto found = routes_.find(tool);
  return found == routes_.end() ? nullptr : found->second;
}

ToolProvider* ToolRegistry::firstOwner(std::string_view tool) const {
  const auto found = firstOwners_.find(tool);
  return found == firstOwners_.end() ? nullptr : found->second;
}

std::vector<std::string> ToolRegistry::toolNames(std::string_view integrationId) const {
  std::vector<std::string> names;
  for (const auto& tool : tools_) {
    if (tool.provider->name() == integrationId) names.push_back(tool.name);
  }
  return names;
}

bool ToolRegistry::isDisabled(std::string_view tool) const {
  return disabled_ && disabled_->contains(tool);
}

std::optional<std::string> ToolRegistry::disabledRefusal(std::string_view tool) const {
  return disabled_ ? disabled_->refusal(tool) : std::nullopt;
}

std::set<std::string, std::less<>> ToolRegistry::disabledTools() const {
  return disabled_ ? disabled_->snapshot() : std::set<std::string, std::less<>>{};
}

std::error_code ToolRegistry::setEnabled(const std::string& tool, bool enabled) {
  return disabled_ ? disabled_->set(tool, enabled) : std::error_code{};
}

std::shared_ptr<const std::string> ToolRegistry::toolsArrayText() const {
  // Read before taking the lock, so the store is never asked while arrayMutex_ is held.
  auto disabled = disabledTools();
  std::lock_guard lock(arrayMutex_);
  if (arrayText_ && disabled == arrayDisabled_) return arrayText_;
  // This is an upper bound: two brackets plus each text and one comma, turned-off tools included,
  // so tools of 10 and 20 bytes reserve 34 for the 33 written.
  std::size_t size = 2;
  for (const auto& tool : tools_) size += tool.wireText.size() + 1;
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  *text += '[';
  bool first = true;
  for (const auto& tool : tools_) {
    if (disabled.contains(tool.name)) continue;
    if (!first) *text += ',';
    first = false;
    *text += tool.wireText;
  }
  *text += ']';
  arrayDisabled_ = std::move(disabled);
  arrayText_ = std::move(text);
  return arrayText_;
}

}  // namespace zulmo
