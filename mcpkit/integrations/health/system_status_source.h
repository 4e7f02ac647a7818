#pragma once
// SystemStatusSource: the readings the computer status tools need from the operating system.
//
// Each reading is independent and never throws; a reading that is not available gives the
// fallback named beside it. Implementations may block briefly (they read small files): callers run
// them on the blocking pool. Readings may be taken from several threads at once.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zulmo {

struct Battery {
  int percent = 0;
  bool charging = false;

  // {"charging": ..., "percent": ...}
  nlohmann::json toJSON() const;
  bool operator==(const Battery&) const = default;
};

struct PowerReading {
  std::optional<Battery> battery;  // nothing when no battery reading is available
  bool onBattery = false;          // false means mains ("AC") or unknown
};

class SystemStatusSource {
 public:
  virtual ~SystemStatusSource() = default;

  // Whole seconds since 1970-01-01T00:00:00Z at start-up; nothing when unknown.
  virtual std::optional<std::int64_t> bootTime() const = 0;
  // Seconds since start-up; nothing when unknown.
  virtual std::optional<double> uptimeSeconds() const = 0;
  virtual PowerReading power() const = 0;
  // Space of the start-up volume available to an ordinary user; 0 when unknown.
  virtual std::uint64_t freeDiskBytes() const = 0;
  // Total physical memory; 0 when unknown.
  virtual std::uint64_t physicalMemoryBytes() const = 0;
  // "normal", "warning", "critical" or "unknown".
  virtual std::string memoryPressure() const = 0;
  // The operating system's name and version, e.g. "Debian GNU/Linux 12 (bookworm)".
  virtual std::string osVersion() const = 0;
  // The hardware model, or "Unknown".
  virtual std::string model() const = 0;
  virtual std::string hostName() const = 0;
};

}  // namespace zulmo
