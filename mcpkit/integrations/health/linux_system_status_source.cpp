/*
 * Reads the health readings from a Linux filesystem tree under root_: /proc for boot time, uptime,
 * memory and pressure, /sys/class for power supplies and DMI fields, and the os-release and
 * hostname files under etc. When root_ is "/" it also falls back to system calls such as
 * clock_gettime, sysconf, uname and gethostname. In that case it caches the boot time under
 * bootMutex_, keyed by the offset between the wall clock and the boot clock. With any other root
 * only files under it are read. Each reading falls back to nullopt, 0 or a fixed word such as
 * "Unknown" instead of failing.
 */
#include "mcpkit/integrations/health/linux_system_status_source.h"

#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <type_traits>
#include <vector>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

// Trims whitespace and newlines and repairs invalid UTF-8. The result is nullopt only when the
// file cannot be read, so an empty file gives an empty string.
std::optional<std::string> readTrimmed(const fs::path& path) {
  const auto bytes = readFile(path);
  if (!bytes) return std::nullopt;
  return repairUTF8(trim(*bytes, kWhitespaceAndNewlines));
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> readInteger(const fs::path& path) {
  const auto text = readTrimmed(path);
  if (!text) return std::nullopt;
  return parseNumber<std::int64_t>(*text);
}

// Splits on spaces and tabs only, collapsing runs of them, and returns views into `line`, which
// must outlive the result. For example, " a\t b " gives "a" and "b".
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    visit(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// round(now / full * 100), halves away from zero, exact for counters of any realistic size.
std::optional<int> percentOf(std::int64_t now, std::int64_t full) {
  // Negative readings or a full value of zero give no percent.
  if (full <= 0 || now < 0) return std::nullopt;
  // Below this bound, now * 200 + full cannot overflow int64; above it the double path is used
  // instead.
  constexpr std::int64_t kExactLimit = std::numeric_limits<std::int64_t>::max() / 400;
  if (now > kExactLimit || full > kExactLimit) {
    return static_cast<int>(
        std::lround(static_cast<double>(now) / static_cast<double>(full) * 100));
  }
  // Adding full before dividing by 2 * full rounds halves up. For now 1 and full 8 (12.5%), 208 /
  // 16 gives 13; for now 1 and full 3, 203 / 6 gives 33.
  return static_cast<int>((now * 200 + full) / (2 * full));
}

std::optional<Battery> readBattery(const fs::path& supply,
                                   const std::optional<std::string>& status) {
  std::optional<int> percent;
  // capacity wins whenever it reads and is clamped to 0..100. The energy counters, then the charge
  // counters, are used only when both values of the pair read.
  if (const auto capacity = readInteger(supply / "capacity")) {
    percent = static_cast<int>(std::clamp<std::int64_t>(*capacity, 0, 100));
  } else if (const auto now = readInteger(supply / "energy_now"),
             full = readInteger(supply / "energy_full");
             now && full) {
    percent = percentOf(*now, *full);
  } else if (const auto chargeNow = readInteger(supply / "charge_now"),
             chargeFull = readInteger(supply / "charge_full");
             chargeNow && chargeFull) {
    percent = percentOf(*chargeNow, *chargeFull);
  }
  if (!percent) return std::nullopt;
  // Only the exact status "Charging" counts, so "Full" or a missing status reads as not charging.
  return Battery{*percent, status && *status == "Charging"};
}

// Values as os-release(5) writes them: bare, in single quotes, or in double quotes with backslash
// escapes.
std::string unquote(std::string_view value) {
  // Single-quoted values are taken literally, with no escape processing.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character is kept whatever it is, so "a\"b" in double
      // quotes gives a"b. A lone backslash at the end is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return std::string(value);
}

std::optional<std::string> osName(const fs::path& file) {
  const auto bytes = readFile(file);
  if (!bytes) return std::nullopt;
  // A key that appears twice keeps its last value. std::less<> lets the lookup below use a
  // string_view without building a string.
  std::map<std::string, std::string, std::less<>> fields;
  forEachLine(*bytes, [&](std::string_view line) {
    line = trim(line, kWhitespaceAndNewlines);
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) return;
    fields[std::string(line.substr(0, equals))] = repairUTF8(unquote(line.substr(equals + 1)));
  });
  const auto field = [&](std::string_view key) -> std::string {
    const auto found = fields.find(key);
    return found == fields.end() ? std::string()
                                 : std::string(trim(found->second, kWhitespaceAndNewlines));
  };
  // PRETTY_NAME comes first, else NAME with VERSION_ID appended. With no NAME the result is
  // nullopt, so the caller tries the next file.
  if (auto pretty = field("PRETTY_NAME"); !pretty.empty()) return pretty;
  auto name = field("NAME");
  if (name.empty()) return std::nullopt;
  if (const auto version = field("VERSION_ID"); !version.empty()) name += " " + version;
  return name;
}

// Only A to Z change, independent of locale, so UTF-8 bytes pass through untouched.
std::string lowerASCII(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return result;
}

// Values firmware writers leave in DMI fields they never filled in.
bool dmiPlaceholder(std::string_view value) {
  static const std::vector<std::string_view> placeholders = {
      "",
      "to be filled by o.e.m.",
      "to be filled by oem",
      "o.e.m.",
      "oem",
      "system product name",
      "system manufacturer",
      "system version",
      "default string",
      "not applicable",
      "not specified",
      "not available",
      "none",
      "unknown",
      "undefined",
      "invalid",
      "type1productconfigid",
      "x.x",
      "0",
  };
  // The whole value is compared, case-insensitively for ASCII only; an empty value counts as a
  // placeholder.
  const std::string lowered = lowerASCII(value);
  return std::find(placeholders.begin(), placeholders.end(), lowered) != placeholders.end();
}

std::vector<std::string> lowerWords(std::string_view text) {
  std::vector<std::string> words;
  for (const auto word : splitWords(text)) words.push_back(lowerASCII(word));
  return words;
}

// Adds one DMI field to the model's parts without saying anything twice: a field already said
// word for word is dropped, and one that starts with the previous part ("HP" then "HP EliteBook
// 840 G5", "ThinkPad X1" then "ThinkPad X1 Carbon") takes that part's place.
void addModelPart(std::vector<std::string>& parts, const std::string& value) {
  // Trace: parts ["Maker"] plus "Book 14" is not yet said and does not extend "Maker", so it is
  // appended. Then "Book 14 Pro" extends the last part word for word, so it replaces it, and the
  // parts become ["Maker", "Book 14 Pro"].
  const auto words = lowerWords(value);
  std::vector<std::string> said;
  for (const auto& part : parts) {
    for (auto& word : lowerWords(part)) said.push_back(std::move(word));
  }
  if (std::search(said.begin(), said.end(), words.begin(), words.end()) != said.end()) return;
  if (!parts.empty()) {
    const auto last = lowerWords(parts.back());
    // The new value must be strictly longer, in words, and start with every word of the last part;
    // the replacement keeps the new value's own casing.
    if (words.size() > last.size() && std::equal(last.begin(), last.end(), words.begin())) {
      parts.back() = value;
      return;
    }
  }
  parts.push_back(value);
}

}  // namespace

LinuxSystemStatusSource::LinuxSystemStatusSource(std::filesystem::path root)
    : root_(std::move(root)) {}

// Only the exact path "/" counts as the running system.
bool LinuxSystemStatusSource::live() const { return root_ == "/"; }

std::filesystem::path LinuxSystemStatusSource::at(const char* relative) const {
  return root_ / relative;
}

std::optional<std::int64_t> LinuxSystemStatusSource::readBootTime() const {
  const auto bytes = readFile(at("proc/stat"));
  if (!bytes) return std::nullopt;
  std::optional<std::int64_t> boot;
  forEachLine(*bytes, [&](std::string_view line) {
    // Only the btime line is split: the interrupt lines hold hundreds of numbers.
    if (!line.starts_with("btime")) return;
    const auto words = splitWords(line);
    // A btime line with more than two words, or a number that does not parse, leaves boot unset.
    if (words.size() == 2 && words[0] == "btime") boot = parseNumber<std::int64_t>(words[1]);
  });
  // A btime of zero or less is treated as unknown.
  if (boot && *boot <= 0) return std::nullopt;
  return boot;
}

std::optional<std::int64_t> LinuxSystemStatusSource::bootTime() const {
  if (!live()) return readBootTime();
  // The kernel's btime is the wall clock minus the boot-time clock, so it moves only when that
  // difference does (the clock set, a suspend); until then the file need not be read again.
  timespec wall{};
  timespec boot{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return readBootTime();
  }
  const std::int64_t offset =
      (wall.tv_sec - boot.tv_sec) * std::int64_t{1'000'000'000} + (wall.tv_nsec - boot.tv_nsec);
  // Offsets within 1 ms count as unchanged, because the two clock reads are not taken at the same
  // instant.
  constexpr std::int64_t kSameOffsetNanos = 1'000'000;
  std::lock_guard lock(bootMutex_);
  if (!bootCache_ || std::abs(offset - bootCache_->offsetNanos) > kSameOffsetNanos) {
    // A failed read is cached as nullopt too, and is retried only once the offset moves.
    bootCache_ = BootCache{readBootTime(), offset};
  }
  return bootCache_->bootTime;
}

std::optional<double> LinuxSystemStatusSource::uptimeSeconds() const {
  if (const auto bytes = readFile(at("proc/uptime"))) {
    const auto words = splitWords(trim(*bytes, kWhitespaceAndNewlines));
    if (!words.empty()) {
      // Only the first word of /proc/uptime is used, and negative values are rejected.
      if (const auto seconds = parseNumber<double>(words[0]); seconds && *seconds >= 0)
        return seconds;
    }
  }
  if (live()) {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
      return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
  }
  return std::nullopt;
}

PowerReading LinuxSystemStatusSource::power() const {
  const fs::path folder = at("sys/class/power_supply");
  std::vector<std::string> names;
  std::error_code error;
  // Iterating with an error code means an unreadable folder or entry just ends the listing, with
  // nothing thrown.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Sorted so that which battery is reported does not depend on directory order.
  std::sort(names.begin(), names.end());

  PowerReading reading;
  bool externalOnline = false;
  bool discharging = false;
  for (const auto& name : names) {
    const fs::path supply = folder / name;
    // Peripherals (a mouse, a headset) report their own supplies with the scope "Device".
    if (readTrimmed(supply / "scope") == "Device") continue;
    const auto type = readTrimmed(supply / "type");
    if (!type) continue;
    if (*type != "Battery") {
      // Any non-battery supply whose online file reads "1" counts as external power.
      if (readTrimmed(supply / "online") == "1") externalOnline = true;
      continue;
    }
    if (readTrimmed(supply / "present") == "0") continue;
    const auto status = readTrimmed(supply / "status");
    if (status == "Discharging") discharging = true;
    // The first present battery with a readable percent is reported, but every battery's status
    // feeds `discharging`.
    if (!reading.battery) reading.battery = readBattery(supply, status);
  }
  // With no battery, discharging stays false, so the source shows as "AC".
  reading.onBattery = discharging && !externalOnline;
  return reading;
}

std::uint64_t LinuxSystemStatusSource::freeDiskBytes() const {
  struct statvfs volume {};
  if (::statvfs(root_.c_str(), &volume) != 0) return 0;
  // Free blocks available to unprivileged users times the fragment size; a failed statvfs gives 0.
  return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

std::uint64_t LinuxSystemStatusSource::physicalMemoryBytes() const {
  if (const auto bytes = readFile(at("proc/meminfo"))) {
    std::optional<std::int64_t> kilobytes;
    forEachLine(*bytes, [&](std::string_view line) {
      const auto words = splitWords(line);
      if (words.size() >= 2 && words[0] == "MemTotal:")
        kilobytes = parseNumber<std::int64_t>(words[1]);
    });
    // MemTotal is given in kB, so it is multiplied by 1024.
    if (kilobytes && *kilobytes > 0) return static_cast<std::uint64_t>(*kilobytes) * 1024;
  }
  if (live()) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
      return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  return 0;
}

std::string LinuxSystemStatusSource::memoryPressure() const {
  // Unreadable when the kernel runs without pressure stall information (psi=0).
  const auto bytes = readFile(at("proc/pressure/memory"));
  if (!bytes) return "unknown";
  std::optional<double> some;
  std::optional<double> full;
  forEachLine(*bytes, [&](std::string_view line) {
    const auto words = splitWords(line);
    // Only the "some" and "full" lines count, each through its avg10 field.
    if (words.empty() || (words[0] != "some" && words[0] != "full")) return;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].substr(0, 6) != "avg10=") continue;
      const auto value = parseNumber<double>(words[i].substr(6));
      // Assigns to whichever of some or full the line's first word names.
      if (value && *value >= 0) (words[0] == "some" ? some : full) = value;
    }
  });
  if (!some) return "unknown";
  // A missing "full" line counts as 0, so by itself it never makes the result critical.
  if (*some >= kPressureCriticalSome || full.value_or(0) >= kPressureCriticalFull)
    return "critical";
  if (*some >= kPressureWarningSome) return "warning";
  return "normal";
}

std::string LinuxSystemStatusSource::osVersion() const {
  // etc comes before usr/lib; a file with neither PRETTY_NAME nor NAME falls through to the next.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    if (auto name = osName(at(file))) return *name;
  }
  if (live()) {
    utsname system{};
    // The result is "Linux " followed by the kernel release.
    if (::uname(&system) == 0) return "Linux " + repairUTF8(system.release);
  }
  return "Unknown";
}

std::string LinuxSystemStatusSource::model() const {
  std::vector<std::string> parts;
  for (const char* file : {"sys/class/dmi/id/sys_vendor", "sys/class/dmi/id/product_name",
                           "sys/class/dmi/id/product_version"}) {
    const auto value = readTrimmed(at(file));
    // The fields are taken as vendor, product name, then version, each skipped when it is a
    // placeholder or does not read.
    if (value && !dmiPlaceholder(*value)) addModelPart(parts, *value);
  }
  if (!parts.empty()) {
    std::string model;
    for (const auto& part : parts) model += (model.empty() ? "" : " ") + part;
    return model;
  }
  if (const auto bytes = readFile(at("proc/device-tree/model"))) {
    const std::string_view text(*bytes);
    // The device-tree model is NUL-terminated, so the text is cut at the first NUL.
    const auto name = trim(text.substr(0, text.find('\0')), kWhitespaceAndNewlines);
    if (!name.empty()) return repairUTF8(name);
  }
  return "Unknown";
}

std::string LinuxSystemStatusSource::hostName() const {
  std::string name;
  if (live()) {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps its zeroed last byte, so the name stays
    // terminated even if gethostname truncates it.
    if (::gethostname(buffer, sizeof buffer - 1) == 0) name = repairUTF8(buffer);
  } else if (const auto text = readTrimmed(at("etc/hostname"))) {
    // Only the file's first line is used, trimmed again after the cut.
    name = std::string(
        trim(std::string_view(*text).substr(0, text->find('\n')), kWhitespaceAndNewlines));
  }
  // An empty or unreadable name gives "localhost".
  return name.empty() ? "localhost" : name;
}

}  // namespace zulmo
