#pragma once
// LinuxSystemStatusSource: the status readings from /proc, /sys and /etc.
//
// Every path is read below a root folder, "/" for the running system; tests pass a folder that
// holds a small copy of the files. Facilities that have no file (gethostname, uname, sysconf, the
// boot-time clock) are asked only when the root is "/".
//
// Readings:
// - boot time: the "btime" line of proc/stat, read again on the live system only once the wall
//   clock has moved against the boot-time clock (set, or after a suspend). Uptime: the first
//   number of proc/uptime (CLOCK_BOOTTIME on the live system when the file cannot be read).
// - power: sys/class/power_supply/*. Supplies of type "Battery" whose scope is not "Device" (a
//   mouse or headset battery is not the computer's) are taken in name order; the first that gives a
//   reading is the battery: percent from "capacity", else energy_now / energy_full, else
//   charge_now / charge_full (rounded half away from zero; a full value of 0 gives no reading);
//   charging when "status" is "Charging". The computer runs on battery when no other supply is
//   online and some battery reports "Discharging". No supplies at all (containers, desktops): no
//   battery, mains power.
// - free disk: statvfs of the root: f_bavail * f_frsize, the space an ordinary user may still use.
// - memory: MemTotal of proc/meminfo (sysconf on the live system when it cannot be read).
// - memory pressure: proc/pressure/memory (pressure stall information, ten-second averages):
//     "critical" when full avg10 >= 10 or some avg10 >= 40,
//     "warning"  when some avg10 >= 10,
//     "normal"   otherwise,
//     "unknown"  when the file is missing or has no readable "some" line.
//   "some" is the share of time at least one task waited for memory, "full" the share of time all
//   did. The warning level matches the point where desktop low-memory monitors start asking
//   applications to free memory (10 % of time stalled); the critical level is sustained stalls
//   that make the whole system wait.
// - operating system: PRETTY_NAME of etc/os-release (else usr/lib/os-release), else NAME and
//   VERSION_ID; nothing there gives "Linux {kernel release}" on the live system, else "Unknown".
// - model: the DMI sys_vendor, product_name and product_version (sys/class/dmi/id), trimmed, in
//   that order, without the placeholders firmware leaves ("To Be Filled By O.E.M.", "System
//   Product Name", "Default string") and without words said twice; when none is left,
//   proc/device-tree/model (up to its NUL), trimmed; else "Unknown".
// - host name: gethostname on the live system, etc/hostname below any other root; "localhost"
//   when neither names one.

#include <filesystem>
#include <mutex>

#include "mcpkit/integrations/health/system_status_source.h"

namespace zulmo {

class LinuxSystemStatusSource : public SystemStatusSource {
 public:
  explicit LinuxSystemStatusSource(std::filesystem::path root = "/");

  std::optional<std::int64_t> bootTime() const override;
  std::optional<double> uptimeSeconds() const override;
  PowerReading power() const override;
  std::uint64_t freeDiskBytes() const override;
  std::uint64_t physicalMemoryBytes() const override;
  std::string memoryPressure() const override;
  std::string osVersion() const override;
  std::string model() const override;
  std::string hostName() const override;

  static constexpr double kPressureWarningSome = 10.0;
  static constexpr double kPressureCriticalSome = 40.0;
  static constexpr double kPressureCriticalFull = 10.0;

 private:
  bool live() const;
  std::filesystem::path at(const char* relative) const;
  std::optional<std::int64_t> readBootTime() const;

  std::filesystem::path root_;
  // The live boot time and the wall-minus-boot-clock difference it was read at.
  struct BootCache {
    std::optional<std::int64_t> bootTime;
    std::int64_t offsetNanos = 0;
  };
  mutable std::mutex bootMutex_;
  mutable std::optional<BootCache> bootCache_;
};

}  // namespace zulmo
