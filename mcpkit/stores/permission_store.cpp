/*
 * Keeps the user's answer for each integration in a map guarded by mutex_, loaded from a JSON
 * object of state names. When the file is absent and the folder lacks the checked marker, the
 * constructor seeds granted answers from the earlier-use checks and writes them. set() edits the
 * map under mutex_ and encodes the whole map. It then writes the file and notifies observers while
 * holding only writeMutex_, so state() never waits for the disk.
 */
#include "mcpkit/stores/permission_store.h"

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo {

std::filesystem::path PermissionStore::checkedMarker(const std::filesystem::path& file) {
  return file.parent_path() / "permissions-checked";
}

PermissionStore::PermissionStore(std::filesystem::path file,
                                 const std::map<std::string, EarlierUse>& earlierUse,
                                 std::shared_ptr<const StoreEnv> env)
    : file_(std::move(file)), env_(env ? std::move(env) : StoreEnv::plain()) {
  const auto marker = checkedMarker(file_);
  std::error_code markerError;
  // A failed existence check counts as checked, so an error never grants anything.
  const bool checked = std::filesystem::exists(marker, markerError) || markerError;
  // Recorded once per data folder: a file deleted later means "not answered", never "allowed".
  // Not kept, the check runs again at the next start, the same way.
  const auto record = [&] {
    if (!checked) (void)env_->write(marker, "");
  };
  const auto bytes = env_->read(file_);
  if (!bytes) {
    // Missing (or unreadable): decided once from what earlier versions left behind.
    std::error_code exists;
    // If the file exists but cannot be read, nothing is loaded and no marker is written, so every
    // integration reads as notRequested.
    if (std::filesystem::exists(file_, exists) || exists) return;
    if (!checked) {
      for (const auto& [integration, used] : earlierUse) {
        if (used && used()) states_[integration] = PermissionState::granted;
      }
      // Not kept, it is decided again at the next start, the same way.
      (void)env_->write(file_, encode(states_));
    }
    record();
    return;
  }
  record();
  const auto document = parseJSON(*bytes);
  // A malformed file loads as empty, but the marker has already been recorded.
  if (!document || !document->is_object()) return;
  for (const auto& [key, value] : document->items()) {
    if (!value.is_string()) continue;
    const auto parsed = permissionStateFromString(value.get<std::string>());
    if (parsed && *parsed != PermissionState::notApplicable) states_[key] = *parsed;
  }
}

PermissionState PermissionStore::state(std::string_view integration) const {
  std::lock_guard lock(mutex_);
  const auto found = states_.find(integration);
  return found == states_.end() ? PermissionState::notRequested : found->second;
}

std::error_code PermissionStore::set(const std::string& integration, PermissionState state) {
  // notApplicable forgets the answer: the integration reads as notRequested again.
  const bool forget = state == PermissionState::notApplicable;
  const PermissionState after = forget ? PermissionState::notRequested : state;
  const std::lock_guard writing(writeMutex_);
  std::string text;
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    const auto found = states_.find(integration);
    const bool kept = found != states_.end();
    // Nothing happens when forgetting an absent answer or repeating a stored one. Setting
    // notRequested on an absent key still stores and writes it, but notifies no one, because
    // before equals after.
    if (forget ? !kept : (kept && found->second == state)) return {};
    const PermissionState before = kept ? found->second : PermissionState::notRequested;
    if (forget) {
      states_.erase(found);
    } else {
      states_[integration] = state;
    }
    text = encode(states_);
    // Observers are copied under the lock and called after the write, even a failed one, with only
    // writeMutex_ still held.
    if (after != before) observers = observers_;
  }
  const auto error = env_->write(file_, text);
  for (const auto& observer : observers) observer(integration, after);
  return error;
}

void PermissionStore::observe(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

std::string PermissionStore::encode(
    const std::map<std::string, PermissionState, std::less<>>& states) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [integration, state] : states) {
    document[integration] = std::string(toString(state));
  }
  return dumpJSON(document);
}

}  // namespace zulmo
