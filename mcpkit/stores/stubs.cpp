// Placeholder definitions until the stores land.
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {
TokenStore::TokenStore(std::filesystem::path url) : url_(std::move(url)) {}
std::optional<std::string> TokenStore::current() const { return std::nullopt; }
ClientStore::ClientStore(std::filesystem::path url) : url_(std::move(url)) {}
bool ClientStore::markSeen(const std::string& name, TimePoint at) {
  std::lock_guard lock(mutex_);
  // insert_or_assign gives true when the name is new, and false when only its time was replaced.
  return seen_.insert_or_assign(name, at).second;
}
DisabledToolsStore::DisabledToolsStore(std::filesystem::path url) : url_(std::move(url)) {}
// Heterogeneous lookup through std::less<> finds the name without building a std::string.
bool DisabledToolsStore::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return disabled_.contains(name);
}
// Returns a copy taken under mutex_, so the caller can iterate without holding the lock.
std::set<std::string, std::less<>> DisabledToolsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}
}  // namespace zulmo
