#include "mcpkit/activity/usage_store.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/json_text.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

std::optional<std::int64_t> countOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

UsageDays load(const std::filesystem::path& url) {
  UsageDays days;
  auto bytes = readRegularFile(url, kMaxStoreFileBytes);
  if (!bytes) return days;
  auto document = parseJSON(*bytes);
  if (!document || !document->is_object()) return days;
  for (const auto& [key, tools] : document->items()) {
    if (!tools.is_object()) continue;
    auto& counts = days[key];
    for (const auto& [tool, count] : tools.items()) {
      if (auto value = countOf(count)) counts[tool] = *value;
    }
  }
  return days;
}

}  // namespace

UsageStore::UsageStore(std::filesystem::path url) : url_(std::move(url)), days_(load(url_)) {
  for (const auto& [key, tools] : days_) renderDay(key);
}

std::filesystem::path UsageStore::defaultURL() { return appDataDirectory() / "usage.json"; }

void UsageStore::record(const std::string& tool, TimePoint on) {
  const std::string key = dayKey(on);
  std::unique_lock lock(mutex_);
  auto& count = days_[key][tool];
  if (count < INT64_MAX) ++count;
  renderDay(key);
  commit_.saveChange(
      lock, [this] { return encoded(); }, [this](const std::string& bytes) { write(bytes); });
}

void UsageStore::flush() {
  std::unique_lock lock(mutex_);
  commit_.saveAll(
      lock, [this] { return encoded(); }, [this](const std::string& bytes) { write(bytes); });
}

void UsageStore::write(const std::string& bytes) const {
  (void)createDirectories(url_.parent_path());
  // A failure leaves the counts in memory.
  (void)writeFileAtomically(url_, bytes, kDefaultFileMode, WriteDurability::unsynced);
}

UsageDays UsageStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return days_;
}

void UsageStore::renderDay(const std::string& key) {
  std::string text;
  appendJSONString(text, key);
  text += ":{";
  bool first = true;
  for (const auto& [tool, count] : days_[key]) {
    if (!first) text += ',';
    first = false;
    appendJSONString(text, tool);
    text += ':';
    appendJSONInteger(text, count);
  }
  text += '}';
  dayText_[key] = std::move(text);
}

std::string UsageStore::encoded() const {
  std::size_t size = 2;
  for (const auto& [key, text] : dayText_) size += text.size() + 1;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, text] : dayText_) {
    if (!first) out += ',';
    first = false;
    out += text;
  }
  out += '}';
  return out;
}

std::string UsageStore::dayKey(TimePoint time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

std::optional<TimePoint> UsageStore::day(std::string_view key) { return startOfLocalDay(key); }

}  // namespace zulmo
