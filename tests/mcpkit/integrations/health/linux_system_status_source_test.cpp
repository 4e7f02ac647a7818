/*
 * Tests the Linux status source by rooting it at a temporary folder filled with sample /proc, /sys
 * and /etc files, then once against the real machine. FixtureRoot writes a map of relative paths
 * to contents and hands out sources over that folder. mains, battery, dmi and merged build those
 * maps, and each table row builds its own root so nothing from one case is seen by the next. The
 * cases pin down how power supplies, memory pressure, the OS name, the model, boot time, uptime,
 * memory and host name are read, and what comes back when files are missing, empty or hold
 * placeholders.
 */
#include "mcpkit/integrations/health/linux_system_status_source.h"

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "mcpkit/integrations/health/health_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using Files = std::map<std::string, std::string>;

// A root folder holding the given files (paths relative to the root).
class FixtureRoot {
 public:
  // All files are written when the root is built, before any source reads them.
  explicit FixtureRoot(const Files& files) {
    for (const auto& [path, content] : files) test::writeText(dir_.path() / path, content);
  }
  // Each call builds a new source over the same folder.
  LinuxSystemStatusSource source() const { return LinuxSystemStatusSource(dir_.path()); }

 private:
  // Owns the folder that every source from this root reads.
  test::TempDir dir_;
};

// Values get a trailing newline, as the kernel's own files have, so the reader's trimming is
// exercised.
Files mains(const char* name, const char* online) {
  const std::string folder = std::string("sys/class/power_supply/") + name + "/";
  return {{folder + "type", "Mains\n"}, {folder + "online", std::string(online) + "\n"}};
}

// Always writes type Battery, and each attribute becomes a file beside it with a trailing newline.
Files battery(const char* name, Files attributes) {
  Files files{{std::string("sys/class/power_supply/") + name + "/type", "Battery\n"}};
  for (const auto& [attribute, value] : attributes) {
    files[std::string("sys/class/power_supply/") + name + "/" + attribute] = value + "\n";
  }
  return files;
}

// std::map::insert keeps an existing key, so on a duplicate path the earlier part wins.
Files merged(std::initializer_list<Files> parts) {
  Files all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

TEST(LinuxSystemStatusSourceTest, PowerSupplies) {
  struct Case {
    const char* name;
    Files files;
    std::optional<Battery> battery;
    bool onBattery;
  };
  // Percent comes from capacity when present, else from the now and full counters: 4550 of 5000 is
  // 91, and 125 of 1000 is 12.5, rounded up to 13. A full of 0 gives no reading, a supply with
  // present 0 or scope Device is skipped, and the first battery with a reading is used. Only
  // status Charging counts as charging. onBattery needs a discharging battery and no mains supply
  // online.
  const Case cases[] = {
      {"no supplies (container)", {}, std::nullopt, false},
      {"desktop with mains only", mains("AC", "1"), std::nullopt, false},
      {"charge counters",
       merged({mains("AC", "1"), battery("BAT0", {{"charge_now", "4550"},
                                                  {"charge_full", "5000"},
                                                  {"status", "Not charging"}})}),
       Battery{91, false}, false},
      {"energy counters, half rounds up",
       battery("BAT0", {{"energy_now", "125"}, {"energy_full", "1000"}, {"status", "Full"}}),
       Battery{13, false}, false},
      {"capacity wins over counters",
       battery("BAT0", {{"capacity", "57"},
                        {"energy_now", "1"},
                        {"energy_full", "1000"},
                        {"status", "Charging"}}),
       Battery{57, true}, false},
      {"full of 0 is no battery", battery("BAT0", {{"charge_now", "10"}, {"charge_full", "0"}}),
       std::nullopt, false},
      {"first battery with a reading",
       merged({battery("BAT0", {{"energy_now", "10"}, {"energy_full", "0"}}),
               battery("BAT1", {{"capacity", "40"}})}),
       Battery{40, false}, false},
      {"absent battery is skipped",
       merged({battery("BAT0", {{"present", "0"}, {"capacity", "0"}}),
               battery("BAT1", {{"capacity", "66"}})}),
       Battery{66, false}, false},
      {"discharging without mains",
       merged({mains("AC", "0"), battery("BAT0", {{"capacity", "30"}, {"status", "Discharging"}})}),
       Battery{30, false}, true},
      {"discharging with no other supply",
       battery("BAT0", {{"capacity", "30"}, {"status", "Discharging"}}), Battery{30, false}, true},
      {"discharging while mains is online",
       merged({mains("AC", "1"), battery("BAT0", {{"capacity", "30"}, {"status", "Discharging"}})}),
       Battery{30, false}, false},
      {"a mouse battery is not the computer's",
       battery("hidpp_battery_0",
               {{"scope", "Device"}, {"capacity", "80"}, {"status", "Discharging"}}),
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    const FixtureRoot root(c.files);
    const auto reading = root.source().power();
    EXPECT_EQ(reading.battery, c.battery) << c.name;
    EXPECT_EQ(reading.onBattery, c.onBattery) << c.name;
  }
}

TEST(LinuxSystemStatusSourceTest, MemoryPressureLevels) {
  // Builds a pressure file in the kernel's PSI layout, varying only the avg10 figures of the some
  // and full lines.
  const auto psi = [](const char* some, const char* full) {
    return std::string("some avg10=") + some +
           " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + full +
           " avg60=0.00 avg300=0.00 total=1\n";
  };
  struct Case {
    std::optional<std::string> file;
    const char* level;
  };
  // A some avg10 of 10 moves the level to warning and 40 to critical, while a full avg10 of 10 is
  // critical on its own. A missing, empty or unparsable file reads as unknown, and without a full
  // line the some figure decides alone.
  const Case cases[] = {
      {std::nullopt, "unknown"},
      {"", "unknown"},
      {"some avg10=abc avg60=0.00\n", "unknown"},
      {psi("0.00", "0.00"), "normal"},
      {psi("9.99", "9.00"), "normal"},
      {psi("10.00", "0.00"), "warning"},
      {psi("39.99", "9.99"), "warning"},
      {psi("40.00", "0.00"), "critical"},
      {psi("15.00", "10.00"), "critical"},
      {"some avg10=12.50 avg60=1.00 avg300=0.10 total=4\n", "warning"},  // no "full" line
  };
  for (const auto& c : cases) {
    Files files;
    // For the missing case nothing is written, so the path does not exist at all.
    if (c.file) files["proc/pressure/memory"] = *c.file;
    const FixtureRoot root(files);
    EXPECT_EQ(root.source().memoryPressure(), c.level) << c.file.value_or("(missing)");
  }
}

TEST(LinuxSystemStatusSourceTest, OperatingSystemName) {
  struct Case {
    Files files;
    const char* name;
  };
  const Case cases[] = {
      {{{"etc/os-release",
         "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
         "(bookworm)\"\n"}},
       "Debian GNU/Linux 12 (bookworm)"},
      {{{"etc/os-release", "PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n"}},
       "Fedora Linux 40 (Workstation Edition)"},
      {{{"etc/os-release", "# comment\nPRETTY_NAME=Alpine\n"}}, "Alpine"},
      {{{"etc/os-release", "PRETTY_NAME=\"My \\\"Quoted\\\" OS \\\\ 1\"\n"}},
       "My \"Quoted\" OS \\ 1"},
      {{{"etc/os-release", "NAME=\"Arch Linux\"\nVERSION_ID=\"20240101\"\n"}},
       "Arch Linux 20240101"},
      {{{"etc/os-release", "NAME=\"Arch Linux\"\nPRETTY_NAME=\"\"\n"}}, "Arch Linux"},
      {{{"usr/lib/os-release", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n"}}, "Ubuntu 24.04 LTS"},
      {{{"etc/os-release", "ID=unnamed\n"}, {"usr/lib/os-release", "PRETTY_NAME=\"Fallback\"\n"}},
       "Fallback"},
      {{}, "Unknown"},
  };
  for (const auto& c : cases) {
    const FixtureRoot root(c.files);
    EXPECT_EQ(root.source().osVersion(), c.name) << c.name;
  }
}

// A nullptr value leaves that file out. Values are written exactly as given, with no newline
// added.
Files dmi(const char* vendor, const char* name, const char* version) {
  Files files;
  const std::pair<const char*, const char*> fields[] = {
      {"sys_vendor", vendor}, {"product_name", name}, {"product_version", version}};
  for (const auto& [field, value] : fields) {
    if (value != nullptr) files[std::string("sys/class/dmi/id/") + field] = value;
  }
  return files;
}

TEST(LinuxSystemStatusSourceTest, Model) {
  // Built with an explicit length of 38, so the string keeps its NUL after the 30 model characters
  // plus the bytes that follow; the reader must stop at the NUL.
  const std::string raspberry("Raspberry Pi 4 Model B Rev 1.4\0garbage", 38);
  struct Case {
    const char* what;
    Files files;
    const char* model;
  };
  // Vendor, name and version are trimmed and joined with spaces. Empty parts are dropped, as are a
  // vendor the name already starts with and a version that equals the name in any case or is one
  // of its words. A version that extends the name replaces it. Placeholder texts are dropped in
  // any letter case; when nothing is left, the device-tree model is used, and failing that,
  // Unknown.
  const Case cases[] = {
      {"vendor, name and version", dmi("LENOVO\n", "21HMCTO1WW\n", "ThinkPad X1 Carbon Gen 11\n"),
       "LENOVO 21HMCTO1WW ThinkPad X1 Carbon Gen 11"},
      {"name alone", dmi(nullptr, "  ThinkPad X1 Carbon Gen 11\n", nullptr),
       "ThinkPad X1 Carbon Gen 11"},
      {"empty version", dmi("Dell Inc.\n", "XPS 13 9310\n", "\n"), "Dell Inc. XPS 13 9310"},
      {"name repeats the vendor", dmi("HP\n", "HP EliteBook 840 G5\n", ""), "HP EliteBook 840 G5"},
      {"version repeats the name", dmi("Framework\n", "Laptop 13\n", "Laptop 13\n"),
       "Framework Laptop 13"},
      {"version extends the name", dmi("LENOVO\n", "ThinkPad T14\n", "ThinkPad T14 Gen 3\n"),
       "LENOVO ThinkPad T14 Gen 3"},
      {"version in other case", dmi("QEMU", "Standard PC", "standard pc"), "QEMU Standard PC"},
      {"version a word of the name only", dmi("Acme\n", "Box 2\n", "2\n"), "Acme Box 2"},
      {"placeholder name",
       dmi("Gigabyte Technology Co., Ltd.\n", "To be filled by O.E.M.\n", "Default string\n"),
       "Gigabyte Technology Co., Ltd."},
      {"placeholders in any case",
       dmi("System manufacturer\n", "System Product Name\n", "System Version\n"), "Unknown"},
      {"placeholders fall back to the device tree",
       merged({dmi("To Be Filled By O.E.M.\n", "  To Be Filled By O.E.M.\n", "DEFAULT STRING"),
               {{"proc/device-tree/model", std::string("Pine64\0", 7)}}}),
       "Pine64"},
      {"device tree", {{"proc/device-tree/model", raspberry}}, "Raspberry Pi 4 Model B Rev 1.4"},
      {"empty name, device tree",
       merged({dmi(nullptr, "\n", nullptr), {{"proc/device-tree/model", raspberry}}}),
       "Raspberry Pi 4 Model B Rev 1.4"},
      {"nothing readable", {}, "Unknown"},
  };
  for (const auto& c : cases) {
    const FixtureRoot root(c.files);
    EXPECT_EQ(root.source().model(), c.model) << c.what;
  }
}

TEST(LinuxSystemStatusSourceTest, BootTimeUptimeMemoryAndHostName) {
  // btime is found among other lines of proc/stat, and uptime is the first figure of proc/uptime.
  // MemTotal is in kB and is multiplied by 1024, and only the host name's first line counts.
  const FixtureRoot full(
      {{"proc/stat", "cpu  1 2 3 4\nintr 5\nbtime 1767601800\nprocesses 9\n"},
       {"proc/uptime", "12345.67 23456.78\n"},
       {"proc/meminfo", "MemTotal:       16318412 kB\nMemFree:         1234 kB\n"},
       {"etc/hostname", "studio\nignored\n"}});
  const auto source = full.source();
  EXPECT_EQ(source.bootTime(), 1767601800);
  EXPECT_EQ(source.uptimeSeconds(), 12345.67);
  EXPECT_EQ(source.physicalMemoryBytes(), 16318412ULL * 1024);
  EXPECT_EQ(source.hostName(), "studio");

  // btime 0 reads as no boot time, a missing meminfo as 0 bytes, and a missing hostname as
  // localhost.
  const FixtureRoot bare(
      {{"proc/stat", "cpu  1 2 3 4\nbtime 0\n"}, {"proc/uptime", "3600.50 1.00\n"}});
  const auto fallback = bare.source();
  EXPECT_EQ(fallback.bootTime(), std::nullopt);
  EXPECT_EQ(fallback.physicalMemoryBytes(), 0u);
  EXPECT_EQ(fallback.hostName(), "localhost");
  // With no boot time the last restart is now minus the uptime.
  const TimePoint now = parseISO8601("2026-01-06T09:31:01Z").value();
  const auto uptime = MacUptime::current(fallback, now);
  EXPECT_EQ(iso8601(uptime.lastRestart), "2026-01-06T08:31:00Z");
  // The .50 fraction of the uptime is dropped from uptime_seconds.
  EXPECT_EQ(uptime.uptimeSeconds, 3600);

  // With no files at all, neither boot time nor uptime is known.
  const FixtureRoot empty({});
  EXPECT_EQ(empty.source().bootTime(), std::nullopt);
  EXPECT_EQ(empty.source().uptimeSeconds(), std::nullopt);
}

TEST(LinuxSystemStatusSourceTest, ThisMachineGivesPlausibleReadings) {
  // Built with no root, the source reads this machine's real files, so only ranges and formats can
  // be checked.
  const LinuxSystemStatusSource source;
  const auto health = MacHealth::current(source, systemNow());
  EXPECT_FALSE(health.hostName.empty());
  EXPECT_GT(source.physicalMemoryBytes(), 0u);
  EXPECT_NE(health.memory, "Zero KB");
  EXPECT_FALSE(health.osVersion.empty());
  // rfind with position 0 matches only at the start, so this asserts the name does not begin with
  // that word.
  EXPECT_NE(health.osVersion.rfind("macOS", 0), 0u) << health.osVersion;
  EXPECT_FALSE(health.model.empty());
  EXPECT_GE(health.uptimeSeconds, 0);
  EXPECT_TRUE(health.powerSource == "AC" || health.powerSource == "Battery");
  const auto pressure = health.memoryPressure;
  EXPECT_TRUE(pressure == "normal" || pressure == "warning" || pressure == "critical" ||
              pressure == "unknown")
      << pressure;
  EXPECT_TRUE(source.bootTime().has_value() || source.uptimeSeconds().has_value());

  // The live boot time is kept between calls; it is still the kernel's.
  std::ifstream stat("/proc/stat");
  std::string word;
  std::optional<std::int64_t> kernel;
  // Reads whitespace-separated words and takes the one after btime. kernel stays empty if there is
  // no such line.
  while (stat >> word) {
    if (word == "btime" && stat >> word) kernel = std::stoll(word);
  }
  // Asked twice, so that a kept value is compared as well as the first read.
  EXPECT_EQ(source.bootTime(), kernel);
  EXPECT_EQ(source.bootTime(), kernel);
}

}  // namespace
}  // namespace zulmo
