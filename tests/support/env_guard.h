#pragma once
// Sets or clears environment variables for one test and restores them afterwards.

#include <time.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zulmo::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() { restore(); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Nothing unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  // Puts every variable back as it was before the first set().
  void restore() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    saved_.clear();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One variable set for the life of the guard.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value) { guard_.set(name, value); }

 private:
  EnvGuard guard_;
};

// Puts the process in a fixed time zone for one test (local dates and day keys are read in it).
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone = "Europe/Berlin") {
    guard_.set("TZ", std::string(zone));
    tzset();
  }
  ~TimeZoneGuard() {
    guard_.restore();
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  EnvGuard guard_;
};

}  // namespace zulmo::test
