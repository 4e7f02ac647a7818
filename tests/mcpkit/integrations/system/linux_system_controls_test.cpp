/*
 * Tests LinuxSystemControls without starting any program: Recorder gives it a runner that logs
 * each command line and replies from a table, an installed-check over a set of paths, and two
 * coroutine hooks that stand in for the session screen saver. The fixture unsets the display,
 * Wayland, session-bus, runtime-dir and desktop variables, so each test sets only the environment
 * its case depends on. Each test compares the exact command lines run, in order, and how often
 * each hook was asked, across desktops, missing tools and failing runs. The last test goes through
 * SystemControlsProvider and a FreedesktopTrash to check each tool's failure text.
 */
#include "mcpkit/integrations/system/linux_system_controls.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/system/freedesktop_trash.h"
#include "mcpkit/integrations/system/system_controls_provider.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Every fixed program path the controls probe, except plasma-apply-colorscheme, which
// ControlsPerDesktop adds only for its Plasma cases; assigning this set to installed makes each of
// these tools count as present.
const std::set<std::string> kPrograms = {
    "/usr/bin/loginctl", "/usr/bin/systemctl", "/usr/bin/xset",     "/usr/bin/wpctl",
    "/usr/bin/pactl",    "/usr/bin/amixer",    "/usr/bin/gsettings"};

// Records every run instead of starting a program; answers from `answers` by program and first
// argument, else with exit status 0.
struct Recorder {
  // Paths the installed-check reports as present; any other path counts as missing, so a
  // default-constructed Recorder models a machine with no tools at all.
  std::set<std::string> installed;
  // One entry per run: the program path, then each argument joined with single spaces, e.g.
  // "/usr/bin/systemctl suspend".
  std::vector<std::string> runs;
  // Keyed by program, a space and the first argument only, so "/usr/bin/gsettings get" answers
  // every gsettings get whatever schema or key follows; a run with no arguments looks up the
  // program followed by a trailing space.
  std::map<std::string, Shell::Result> answers;
  // Counts calls to the third hook, which the tests treat as turning the display off through the
  // session screen saver; screenSaver is the value that hook returns.
  int screenSaverCalls = 0;
  bool screenSaver = false;
  // Counts calls to the fourth hook, the lock through the session screen saver that lockScreen
  // tries after loginctl; screenLocker is the value that hook returns.
  int screenLockerCalls = 0;
  bool screenLocker = false;

  // All four callbacks capture this, so the Recorder has to outlive the returned controls, and
  // runs and the counters can be read once each task has finished.
  LinuxSystemControls controls() {
    return LinuxSystemControls(
        [this](std::string program, std::vector<std::string> args) -> Task<Shell::Result> {
          std::string line = program;
          for (const auto& arg : args) line += " " + arg;
          runs.push_back(line);
          // Builds the lookup key from the first argument alone; for "gsettings set … color-scheme
          // …" the key is "/usr/bin/gsettings set", the same key as every other gsettings set.
          const auto answer = answers.find(program + " " + (args.empty() ? "" : args[0]));
          // Unmatched runs succeed with exit status 0 and empty output, so only an entry a case
          // puts in answers can make a control fail.
          co_return answer != answers.end() ? answer->second : Shell::Result{0, "", ""};
        },
        [this](const std::string& path) { return installed.contains(path); },
        [this]() -> Task<bool> {
          ++screenSaverCalls;
          co_return screenSaver;
        },
        [this]() -> Task<bool> {
          ++screenLockerCalls;
          co_return screenLocker;
        });
  }
};

class LinuxSystemControlsTest : public ::testing::Test {
 protected:
  // Starts every test as a headless machine with no X, no Wayland, no session bus and no desktop
  // name, whatever the environment running the tests holds; tests then set back only what they
  // need through env_.
  LinuxSystemControlsTest() {
    env_.set("DISPLAY", std::nullopt);
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env_.set("XDG_RUNTIME_DIR", std::nullopt);
    env_.set("XDG_CURRENT_DESKTOP", std::nullopt);
  }
  test::EnvGuard env_;
};

// With every program installed and an X display, each control runs exactly one fixed command with
// its arguments as separate words, and neither screen-saver hook is asked.
TEST_F(LinuxSystemControlsTest, EachControlRunsItsFixedProgramWithAnArgumentList) {
  Recorder r;
  r.installed = kPrograms;
  // DISPLAY alone, with no WAYLAND_DISPLAY, is what makes sleepDisplay use xset instead of the
  // screen-saver hook.
  env_.set("DISPLAY", ":0");
  auto controls = r.controls();
  EXPECT_TRUE(test::runTask(controls.lockScreen()).done);
  EXPECT_TRUE(test::runTask(controls.sleepDisplay()).done);
  EXPECT_TRUE(test::runTask(controls.sleepMachine()).done);
  EXPECT_TRUE(test::runTask(controls.restart()).done);
  EXPECT_TRUE(test::runTask(controls.shutDown()).done);
  EXPECT_EQ(r.runs, (std::vector<std::string>{
                        "/usr/bin/loginctl lock-session",
                        "/usr/bin/xset dpms force off",
                        "/usr/bin/systemctl suspend",
                        "/usr/bin/systemctl reboot",
                        "/usr/bin/systemctl poweroff",
                    }));
  EXPECT_EQ(r.screenSaverCalls, 0);
  EXPECT_EQ(r.screenLockerCalls, 0);
}

// logind first; the session's screen saver when loginctl is missing or has no session to lock.
TEST_F(LinuxSystemControlsTest, LockFallsBackToTheSessionScreenSaver) {
  const std::string lock = "/usr/bin/loginctl lock-session";
  const Shell::Result noSession{1, "", "Could not get session: No data available\n"};
  const std::string noLoginctl =
      "loginctl was not found, and this desktop offers no screen saver service to lock with.";
  struct Case {
    const char* what;
    bool loginctl;
    Shell::Result logind;
    bool screenSaver;
    bool done;
    std::vector<std::string> runs;
    int screenSaverCalls;
    std::string message;
  };
  // Trace for "neither": loginctl is installed but exits 1 with no session, the screen-saver lock
  // returns false, so lockScreen fails with loginctl's stderr minus its trailing newline. With
  // loginctl absent as well, the message instead says that loginctl was not found. In every case
  // the lock hook is asked only after logind could not lock.
  const Case cases[] = {
      {"logind locks", true, {0, "", ""}, true, true, {lock}, 0, ""},
      {"no logind session", true, noSession, true, true, {lock}, 1, ""},
      {"no loginctl", false, {}, true, true, {}, 1, ""},
      {"neither",
       true,
       noSession,
       false,
       false,
       {lock},
       1,
       "Could not get session: No data available"},
      {"nothing at all", false, {}, false, false, {}, 1, noLoginctl},
  };
  for (const auto& c : cases) {
    Recorder r;
    if (c.loginctl) r.installed = {"/usr/bin/loginctl"};
    // The answer is set even when loginctl is not installed; the empty runs in those cases show
    // that a missing tool is never run.
    r.answers["/usr/bin/loginctl lock-session"] = c.logind;
    r.screenLocker = c.screenSaver;
    auto controls = r.controls();
    const auto outcome = test::runTask(controls.lockScreen());
    EXPECT_EQ(outcome.done, c.done) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    EXPECT_EQ(r.runs, c.runs) << c.what;
    EXPECT_EQ(r.screenLockerCalls, c.screenSaverCalls) << c.what;
    // A failed lock must not fall back to merely blanking the display.
    EXPECT_EQ(r.screenSaverCalls, 0) << c.what;  // locking never just blanks the screen
  }
}

// Mixers are probed as wpctl, then pactl, then amixer: the first installed one gets all three
// calls, and tools later in that order are never run even when present.
TEST_F(LinuxSystemControlsTest, SoundGoesToTheFirstInstalledMixer) {
  struct Case {
    std::set<std::string> installed;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {{"/usr/bin/wpctl", "/usr/bin/pactl", "/usr/bin/amixer"},
       {"/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 35%",
        "/usr/bin/wpctl set-mute @DEFAULT_AUDIO_SINK@ 1",
        "/usr/bin/wpctl set-mute @DEFAULT_AUDIO_SINK@ 0"}},
      {{"/usr/bin/pactl", "/usr/bin/amixer"},
       {"/usr/bin/pactl set-sink-volume @DEFAULT_SINK@ 35%",
        "/usr/bin/pactl set-sink-mute @DEFAULT_SINK@ 1",
        "/usr/bin/pactl set-sink-mute @DEFAULT_SINK@ 0"}},
      {{"/usr/bin/amixer"},
       {"/usr/bin/amixer -q -M sset Master 35%", "/usr/bin/amixer -q sset Master mute",
        "/usr/bin/amixer -q sset Master unmute"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.installed = c.installed;
    auto controls = r.controls();
    // 35 goes through unchanged as "35%"; amixer also gets -q, adds -M for the volume, and mutes
    // with the words mute and unmute instead of 1 and 0.
    test::runTask(controls.setVolume(35));
    test::runTask(controls.setMuted(true));
    test::runTask(controls.setMuted(false));
    EXPECT_EQ(r.runs, c.runs);
  }
}

TEST_F(LinuxSystemControlsTest, AppearanceNeedsASessionBus) {
  // Without one, gsettings would save to memory only and still exit 0.
  Recorder r;
  r.installed = {"/usr/bin/gsettings"};
  auto controls = r.controls();
  // The fixture leaves DBUS_SESSION_BUS_ADDRESS unset, so setAppearance fails before gsettings is
  // run at all, even though it is installed.
  EXPECT_FALSE(test::runTask(controls.setAppearance(Appearance::dark)).done);
  EXPECT_TRUE(r.runs.empty());
}

TEST_F(LinuxSystemControlsTest, AppearanceSetsTheColourSchemeAndOnlyTheStockTheme) {
  // Any address makes the session bus count as present; nothing connects to it, since every run is
  // only recorded.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  struct Case {
    Appearance appearance;
    const char* theme;  // what gsettings reports
    std::vector<std::string> runs;
  };
  const std::string get = "/usr/bin/gsettings get org.gnome.desktop.interface gtk-theme";
  // The GTK theme changes only between Adwaita and Adwaita-dark, and only when the reported theme
  // is the opposite one; an already matching theme or any other theme, such as Arc, is left alone
  // after the get.
  const Case cases[] = {
      {Appearance::dark,
       "'Adwaita'\n",
       {"/usr/bin/gsettings set org.gnome.desktop.interface color-scheme prefer-dark", get,
        "/usr/bin/gsettings set org.gnome.desktop.interface gtk-theme Adwaita-dark"}},
      {Appearance::light,
       "'Adwaita-dark'\n",
       {"/usr/bin/gsettings set org.gnome.desktop.interface color-scheme default", get,
        "/usr/bin/gsettings set org.gnome.desktop.interface gtk-theme Adwaita"}},
      {Appearance::dark,
       "'Adwaita-dark'\n",
       {"/usr/bin/gsettings set org.gnome.desktop.interface color-scheme prefer-dark", get}},
      {Appearance::dark,
       "'Arc'\n",
       {"/usr/bin/gsettings set org.gnome.desktop.interface color-scheme prefer-dark", get}},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.installed = {"/usr/bin/gsettings"};
    // The reply keeps gsettings' quotes and newline, e.g. "'Adwaita'\n"; the key covers only get
    // runs, so both sets fall through to exit status 0.
    r.answers["/usr/bin/gsettings get"] = Shell::Result{0, c.theme, ""};
    auto controls = r.controls();
    EXPECT_TRUE(test::runTask(controls.setAppearance(c.appearance)).done);
    EXPECT_EQ(r.runs, c.runs) << c.theme;
  }

  // Every gsettings set fails here, so the colour-scheme set stops the control: no theme get
  // follows, exactly one run is logged, and stderr without its newline becomes the message.
  Recorder failing;
  failing.installed = {"/usr/bin/gsettings"};
  failing.answers["/usr/bin/gsettings set"] = Shell::Result{1, "", "No such key “color-scheme”\n"};
  auto controls = failing.controls();
  const auto outcome = test::runTask(controls.setAppearance(Appearance::dark));
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(outcome.message, "No such key “color-scheme”");
  EXPECT_EQ(failing.runs.size(), 1u);
}

// What each desktop's session runs for the controls that differ between desktops.
TEST_F(LinuxSystemControlsTest, ControlsPerDesktop) {
  struct Case {
    const char* desktop;  // XDG_CURRENT_DESKTOP
    const char* display;
    const char* wayland;
    std::set<std::string> installed;
    std::vector<std::string> runs;  // sleep_display, set_appearance dark, lock_screen
    int screenSaverCalls;
    std::string appearanceFailure;  // empty when it works
  };
  const std::string scheme =
      "/usr/bin/gsettings set org.gnome.desktop.interface color-scheme prefer-dark";
  const std::string theme = "/usr/bin/gsettings get org.gnome.desktop.interface gtk-theme";
  const std::string lock = "/usr/bin/loginctl lock-session";
  const std::string plasma = "/usr/bin/plasma-apply-colorscheme";
  const std::string gsettings = "/usr/bin/gsettings";
  // Takes its set by value, so each call returns kPrograms plus the extra paths without changing
  // kPrograms.
  auto with = [](std::set<std::string> more) {
    more.insert(kPrograms.begin(), kPrograms.end());
    return more;
  };
  // WAYLAND_DISPLAY, even next to DISPLAY, sends sleepDisplay through the screen-saver hook with
  // no run, giving screenSaverCalls 1; X11 alone runs xset. GNOME sets only the colour scheme,
  // Plasma with its tool runs plasma-apply-colorscheme BreezeDark, and other sessions set the
  // scheme and then read the theme. The lock goes through loginctl, which exits 0 here.
  const Case cases[] = {
      // GNOME on Wayland and on X11: its screen shield (through the screen saver port), and the
      // colour scheme alone, as GNOME's own switch writes it.
      {"GNOME", nullptr, "wayland-0", kPrograms, {scheme, lock}, 1, ""},
      {"ubuntu:GNOME", ":0", "wayland-0", kPrograms, {scheme, lock}, 1, ""},
      {"GNOME", ":0", nullptr, kPrograms, {"/usr/bin/xset dpms force off", scheme, lock}, 0, ""},
      // KDE Plasma: its own colour schemes.
      {"KDE", nullptr, "wayland-0", with({plasma}), {plasma + " BreezeDark", lock}, 1, ""},
      {"KDE",
       ":0",
       nullptr,
       with({plasma}),
       {"/usr/bin/xset dpms force off", plasma + " BreezeDark", lock},
       0,
       ""},
      // Plasma without its tool falls back to the freedesktop setting.
      {"KDE", nullptr, "wayland-0", kPrograms, {scheme, theme, lock}, 1, ""},
      // A plain X11 session.
      {"", ":0", nullptr, kPrograms, {"/usr/bin/xset dpms force off", scheme, theme, lock}, 0, ""},
      {"",
       ":0",
       nullptr,
       {"/usr/bin/loginctl"},
       {lock},
       1,
       "No appearance setting found: install gsettings (libglib2.0-bin), or on KDE Plasma "
       "plasma-apply-colorscheme (plasma-workspace)."},
  };
  for (const auto& c : cases) {
    // env_ lives across iterations, so each variable the cases depend on is set again for every
    // case instead of keeping the previous case's value.
    env_.set("XDG_CURRENT_DESKTOP", std::string(c.desktop));
    env_.set("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    env_.set("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    Recorder r;
    r.installed = c.installed;
    r.screenSaver = true;
    // Arc is not a stock theme, so no case goes on to set gtk-theme after reading it.
    r.answers["/usr/bin/gsettings get"] = Shell::Result{0, "'Arc'\n", ""};
    auto controls = r.controls();
    EXPECT_TRUE(test::runTask(controls.sleepDisplay()).done) << c.desktop;
    const auto appearance = test::runTask(controls.setAppearance(Appearance::dark));
    EXPECT_EQ(appearance.done, c.appearanceFailure.empty()) << c.desktop;
    EXPECT_EQ(appearance.message, c.appearanceFailure) << c.desktop;
    EXPECT_TRUE(test::runTask(controls.lockScreen()).done) << c.desktop;
    EXPECT_EQ(r.runs, c.runs) << c.desktop << " " << (c.wayland ? "Wayland" : "X11");
    EXPECT_EQ(r.screenSaverCalls, c.screenSaverCalls) << c.desktop;
  }
}

// Neither a session with no display nor Xwayland uses xset: both calls reach the screen-saver
// hook, which gives 2 calls and no runs.
TEST_F(LinuxSystemControlsTest, WithoutXTheDisplayGoesThroughTheSessionScreenSaver) {
  Recorder r;
  r.installed = kPrograms;
  r.screenSaver = true;
  auto controls = r.controls();
  EXPECT_TRUE(test::runTask(controls.sleepDisplay()).done);
  env_.set("DISPLAY", ":0");
  env_.set("WAYLAND_DISPLAY", "wayland-0");  // Xwayland cannot turn the screen off
  EXPECT_TRUE(test::runTask(controls.sleepDisplay()).done);
  EXPECT_EQ(r.screenSaverCalls, 2);
  EXPECT_TRUE(r.runs.empty());
}

// Exit status 1 makes the outcome fail, and the message is stderr with its trailing newline
// removed.
TEST_F(LinuxSystemControlsTest, ARunThatFailsCarriesItsMessage) {
  Recorder r;
  r.installed = kPrograms;
  r.answers["/usr/bin/systemctl suspend"] =
      Shell::Result{1, "", "Failed to suspend system via logind: Access denied\n"};
  auto controls = r.controls();
  const auto outcome = test::runTask(controls.sleepMachine());
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(outcome.message, "Failed to suspend system via logind: Access denied");
}

// A machine with none of the services: nothing installed, no X, no session bus, no screen saver,
// a Trash that cannot be listed. Every tool answers with its own failure or refusal text.
TEST_F(LinuxSystemControlsTest, EveryToolWithEveryServiceAbsent) {
  // A plain file where the Trash's files folder belongs makes the listing fail, so empty_trash
  // reports that the Trash could not be opened.
  test::TempDir home;
  std::filesystem::create_directories(home / "Trash");
  test::writeText(home / "Trash" / "files", "not a folder");
  Recorder r;
  // The Recorder stays in scope for the whole test, as the callbacks of these shared controls
  // capture it.
  auto controls = std::make_shared<LinuxSystemControls>(r.controls());
  // Captured by reference, so the provider reads the switch at each call and the loop can change
  // it between the restart and shutdown cases.
  bool allow = false;
  SystemControlsProvider provider(controls, std::make_shared<FreedesktopTrash>(home / "Trash"),
                                  [&] { return allow; });

  // Each names what is missing.
  const std::string noVolume =
      "No volume control found: install PipeWire's wireplumber (wpctl) or pulseaudio-utils "
      "(pactl).";
  const std::string noScreenOff =
      "No way to turn the screen off found: this desktop offers no display power or screen saver "
      "service, and xset (x11-xserver-utils) is not installed.";
  const std::string noSystemctl =
      "systemctl was not found, so Zulmo cannot ask systemd to do that on this computer.";
  const std::string noSession =
      "Switching between light and dark needs a desktop session, and Zulmo is not running in one.";
  const std::string refusal =
      "Restart and shutdown are turned off. Open Zulmo Settings, go to System, and switch on "
      "\"Allow restart and shutdown\" first.";
  struct Case {
    const char* tool;
    JSONObject arguments;
    bool allow;
    std::string text;
  };
  // Since neither loginctl nor xset is installed, lock_screen asks only the lock hook and
  // sleep_display only the screen-saver hook, each once and both getting false. The remaining
  // tools fail before running anything, and restart and shutdown give the refusal until allow is
  // true.
  const Case cases[] = {
      {"lock_screen",
       {},
       false,
       "This computer would not lock its screen just now. Nothing changed."},
      {"sleep_display", {}, false, noScreenOff},
      {"sleep_mac", {}, false, noSystemctl},
      {"set_volume", {{"percent", JSONValue(std::int64_t{20})}}, false, noVolume},
      {"mute", {{"muted", JSONValue(true)}}, false, noVolume},
      {"set_appearance", {{"mode", JSONValue(std::string("dark"))}}, false, noSession},
      {"empty_trash",
       {},
       false,
       "Zulmo could not open this computer's Trash, so nothing was emptied."},
      {"restart_mac", {}, false, refusal},
      {"shutdown_mac", {}, false, refusal},
      {"restart_mac", {}, true, noSystemctl},
      {"shutdown_mac", {}, true, noSystemctl},
  };
  for (const auto& c : cases) {
    allow = c.allow;
    const auto result = test::runTask(provider.call(c.tool, c.arguments));
    EXPECT_TRUE(result.failed()) << c.tool;
    ASSERT_NE(result.firstText(), nullptr);
    EXPECT_EQ(*result.firstText(), c.text) << c.tool;
  }
  // No program was installed, so nothing ran; the single hook calls come from lock_screen and
  // sleep_display.
  EXPECT_TRUE(r.runs.empty());
  EXPECT_EQ(r.screenSaverCalls, 1);
  EXPECT_EQ(r.screenLockerCalls, 1);
}

}  // namespace
}  // namespace zulmo
