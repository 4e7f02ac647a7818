#include "mcpkit/stores/disabled_tools_store.h"

#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/private_files.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

std::set<std::string, std::less<>> decode(const std::optional<std::string>& bytes) {
  std::set<std::string, std::less<>> names;
  if (!bytes) return names;
  const auto document = parseJSON(*bytes);
  if (!document || !document->is_array()) return names;
  // Tolerant: items that are not names are dropped, the names around them are kept.
  for (const auto& item : *document) {
    if (item.is_string()) names.insert(item.get<std::string>());
  }
  return names;
}

}  // namespace

DisabledToolsStore::DisabledToolsStore(std::filesystem::path url)
    : url_(std::move(url)), disabled_(decode(readRegularFile(url_, kMaxStoreFileBytes))) {}

std::filesystem::path DisabledToolsStore::defaultURL() {
  return AppPaths::fromEnvironment().disabledTools();
}

bool DisabledToolsStore::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return disabled_.contains(name);
}

std::set<std::string, std::less<>> DisabledToolsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}

void DisabledToolsStore::set(const std::string& name, bool enabled) {
  std::lock_guard lock(mutex_);
  const bool changed = enabled ? disabled_.erase(name) > 0 : disabled_.insert(name).second;
  if (!changed) return;
  // std::set iterates in ascending byte order, which is the order the file is written in.
  const nlohmann::json document(disabled_);
  // The in-memory set is the truth; a file that cannot be written is retried at the next change.
  (void)createDirectories(url_.parent_path());
  (void)writeFileAtomically(url_, dumpJSON(document), kPrivateFileMode);
}

}  // namespace zulmo
