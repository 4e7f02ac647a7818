#pragma once
// PermissionStore: the user's answers for the integrations whose data Zulmo keeps itself
// ("permissions.json" in the app folder: {"notes": "denied", "reminders": "granted"}, values in
// PermissionState's text form). An integration without an answer is notRequested.
//
// A data folder from before this file existed may hold reminders or notes that apps already used:
// the first time a store opens a folder without the file, each integration whose `earlierUse`
// check answers true counts as granted, and the outcome is written at once. That the check ran is
// recorded beside the file (checkedMarker), so it runs once per data folder: a file deleted later
// reads as nothing answered, and the user is asked.
//
// Thread-safety: every member may be called from any thread; observers are called on the thread
// that made the change, after it took effect, outside the store's lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcpkit/core/consents.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {

class PermissionStore : public Consents {
 public:
  using EarlierUse = std::function<bool()>;

  // Loads `file`; values that are no PermissionState text, or notApplicable, are dropped. `env`
  // writes the file (null: the plain file system).
  explicit PermissionStore(std::filesystem::path file,
                           const std::map<std::string, EarlierUse>& earlierUse = {},
                           std::shared_ptr<const StoreEnv> env = nullptr);

  // "permissions-checked" beside `file`: present once the earlier-use check ran in its folder.
  static std::filesystem::path checkedMarker(const std::filesystem::path& file);

  PermissionState state(std::string_view integration) const override;
  // Writes the file when the answer changed, with no lock a state() waits for; the answer in
  // memory holds even when it cannot be written, and the error says it will not outlast a
  // restart. notApplicable forgets the answer.
  std::error_code set(const std::string& integration, PermissionState state) override;

  void observe(Observer observer) override;

 private:
  // The file's text for the answers.
  static std::string encode(const std::map<std::string, PermissionState, std::less<>>& states);

  std::filesystem::path file_;
  std::shared_ptr<const StoreEnv> env_;
  std::mutex writeMutex_;  // one change at a time, so the last rename holds the latest answers
  mutable std::mutex mutex_;
  std::map<std::string, PermissionState, std::less<>> states_;
  std::vector<Observer> observers_;
};

}  // namespace zulmo
