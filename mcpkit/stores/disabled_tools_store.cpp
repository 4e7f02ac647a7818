/*
 * Keeps the disabled tool names in memory, loaded once through StoreEnv from a JSON array file.
 * The file is rewritten whole on each change. Readers hold mutex_ briefly. set() holds writeMutex_
 * across copying, writing and swapping, so writes never interleave and the lock order is
 * writeMutex_, then mutex_.
 */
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
  // A missing, unparsable or non-array file loads as an empty set.
  if (!document || !document->is_array()) return names;
  // Tolerant: items that are not names are dropped, the names around them are kept.
  for (const auto& item : *document) {
    if (item.is_string()) names.insert(item.get<std::string>());
  }
  return names;
}

}  // namespace

DisabledToolsStore::DisabledToolsStore(std::filesystem::path url,
                                       std::shared_ptr<const StoreEnv> env)
    : url_(std::move(url)),
      env_(env ? std::move(env) : StoreEnv::plain()),
      disabled_(decode(env_->read(url_))) {}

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

std::error_code DisabledToolsStore::set(const std::string& name, bool enabled) {
  const std::lock_guard writing(writeMutex_);
  auto next = snapshot();
  // Enabling erases and disabling inserts; when the set does not change, this returns success
  // without writing.
  const bool changed = enabled ? next.erase(name) > 0 : next.insert(name).second;
  if (!changed) return {};
  // std::set iterates in ascending byte order, which is the order the file is written in.
  if (auto error = env_->write(url_, dumpJSON(nlohmann::json(next)))) return error;
  const std::lock_guard lock(mutex_);
  disabled_ = std::move(next);
  return {};
}

}  // namespace zulmo
