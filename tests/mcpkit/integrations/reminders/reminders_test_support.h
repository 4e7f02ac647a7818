#pragma once
// Helpers shared by the reminders tests.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_value.h"
#include "mcpkit/core/time_format.h"

namespace zulmo::test {

// Sets one environment variable for the life of the guard.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Puts the process in a fixed time zone for one test (dates without a zone are read in it).
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone = "Europe/Berlin") {
    variable_.emplace("TZ", zone);
    tzset();
  }
  ~TimeZoneGuard() {
    variable_.reset();
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::optional<ScopedEnvironment> variable_;
};

inline TimePoint at(std::string_view iso) {
  auto time = parseISO8601(iso);
  if (!time) throw std::invalid_argument(std::string(iso));
  return *time;
}

// Tool arguments written as JSON text.
inline JSONObject args(std::string_view json) {
  return *JSONValue::fromJSON(nlohmann::json::parse(json)).objectValue();
}

}  // namespace zulmo::test
