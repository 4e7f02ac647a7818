#include "mcpkit/stores/settings.h"

#include <sys/stat.h>

#include <algorithm>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/private_files.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

nlohmann::json parseSettings(const std::optional<std::string>& bytes) {
  if (!bytes) return nlohmann::json::object();
  auto document = parseJSON(*bytes);
  if (!document || !document->is_object()) return nlohmann::json::object();
  return std::move(*document);
}

// Keys present in only one of the two objects, or with different values there.
std::vector<std::string> changedKeys(const nlohmann::json& before, const nlohmann::json& after) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : before.items()) {
    const auto found = after.find(key);
    if (found == after.end() || *found != value) keys.push_back(key);
  }
  for (const auto& [key, value] : after.items()) {
    if (!before.contains(key)) keys.push_back(key);
  }
  return keys;
}

}  // namespace

Settings::Settings(std::filesystem::path url, std::shared_ptr<const StoreEnv> env)
    : url_(std::move(url)), env_(env ? std::move(env) : StoreEnv::plain()) {
  std::lock_guard lock(mutex_);
  values_ = nlohmann::json::object();
  refreshLocked();
}

std::filesystem::path Settings::defaultURL() { return AppPaths::fromEnvironment().settings(); }

std::vector<std::string> Settings::refreshLocked() const {
  struct stat info {};
  std::optional<FileIdentity> current;
  if (::stat(url_.c_str(), &info) == 0) {
    current = FileIdentity{
        info.st_dev, info.st_ino,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        info.st_size};
  }
  if (current == loaded_ && loaded_) return {};
  if (!current && !loaded_) return {};
  // Read first, then take the identity the bytes belong to: a write in between makes the next
  // read load again rather than keep stale values.
  // Settings files are often links into a dotfiles folder: followed, but never a FIFO or device.
  auto values = parseSettings(readRegularFile(url_, kMaxStoreFileBytes, Symlinks::follow));
  loaded_ = current;
  auto keys = changedKeys(values_, values);
  values_ = std::move(values);
  return keys;
}

std::optional<nlohmann::json> Settings::value(std::string_view key) const {
  std::vector<std::string> changed;
  std::optional<nlohmann::json> result;
  {
    std::lock_guard lock(mutex_);
    changed = refreshLocked();
    const auto found = values_.find(key);
    if (found != values_.end()) result = *found;
  }
  notify(changed);
  return result;
}

std::error_code Settings::setValue(std::string_view key, nlohmann::json value) {
  return change(key, [&value](nlohmann::json& values, std::string_view name) {
    const auto found = values.find(name);
    if (found != values.end() && *found == value) return false;
    values[std::string(name)] = std::move(value);
    return true;
  });
}

std::error_code Settings::remove(std::string_view key) {
  return change(key, [](nlohmann::json& values, std::string_view name) {
    return values.erase(std::string(name)) != 0;
  });
}

std::error_code Settings::change(
    std::string_view key, const std::function<bool(nlohmann::json&, std::string_view)>& edit) {
  // The value is in force at once; the file is written with only writeMutex_ held, so that a
  // read (every tool call reads the paused switch) never waits for the disk.
  const std::lock_guard writing(writeMutex_);
  std::vector<std::string> changed;
  std::string text;
  {
    const std::lock_guard lock(mutex_);
    changed = refreshLocked();
    if (edit(values_, key)) {
      // std::map keeps the keys sorted; indentation keeps the file easy to edit by hand.
      text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      if (std::find(changed.begin(), changed.end(), key) == changed.end()) {
        changed.emplace_back(key);
      }
    }
  }
  std::error_code error;
  if (!text.empty()) {
    error = env_->write(url_, text);
    struct stat info {};
    if (!error && ::stat(url_.c_str(), &info) == 0) {
      // Our own write is what memory holds already: remember it so the next read does not load
      // it. A read in between may have loaded it already, which changes nothing.
      const std::lock_guard lock(mutex_);
      loaded_ = FileIdentity{
          info.st_dev, info.st_ino,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          info.st_size};
    }
  }
  notify(changed);
  return error;
}

Settings::Subscription Settings::observe(std::string_view key, std::function<void()> changed) {
  std::lock_guard lock(observersMutex_);
  const auto id = nextObserver_++;
  observers_.push_back(
      {id, std::string(key), std::make_shared<std::function<void()>>(std::move(changed))});
  return Subscription([this, id] {
    std::lock_guard held(observersMutex_);
    std::erase_if(observers_, [id](const Observer& observer) { return observer.id == id; });
  });
}

void Settings::notify(const std::vector<std::string>& keys) const {
  if (keys.empty()) return;
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& observer : observers_) {
      if (std::find(keys.begin(), keys.end(), observer.key) != keys.end()) {
        callbacks.push_back(observer.changed);
      }
    }
  }
  for (const auto& callback : callbacks) (*callback)();
}

}  // namespace zulmo
