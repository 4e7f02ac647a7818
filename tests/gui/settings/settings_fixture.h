#pragma once
// The controller fixture with what the settings windows read besides the controller: a login item
// in the temporary folder, a fixed clock (the controller's too), and prompts that answer as the
// test says and remember what they were asked.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

#include "app/client_setup.h"
#include "app/login_item.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/support/controller_fixture.h"

namespace zulmo::test {

class SettingsFixture : public ControllerFixture {
 protected:
  SettingsFixture() {
    now = *parseISO8601("2026-03-10T12:00:00Z");
    loginEntry = folder / "autostart" / "zulmo.desktop";
    clock = [at = now] { return at; };
  }
  ~SettingsFixture() override {
    // Windows made by a test go before the bridge they hold.
    for (auto* widget : QApplication::topLevelWidgets()) delete widget;
  }

  // The context the windows get; read at each call, so a test may change the fields after.
  std::shared_ptr<const SettingsContext> context() {
    auto c = std::make_shared<SettingsContext>();
    c->settings = settings;
    c->loginItem =
        std::make_shared<LoginItem>(loginEntry, std::vector<std::string>{"/usr/bin/zulmo"});
    c->claudeDesktopInstalled = [this] { return claudeInstalled; };
    c->prompts.confirm = [this](QWidget*, const QString& message, const QString&, const QString&) {
      asked.push_back(message);
      return confirmAnswer;
    };
    c->prompts.inform = [this](QWidget*, const QString& message, const QString& informative) {
      told.push_back(message + " | " + informative);
    };
    c->prompts.chooseFolder = [this](QWidget*, const QString&, const std::filesystem::path&) {
      ++folderDialogs;
      return chosenFolder;
    };
    c->now = [this] { return now; };
    // The apps' files in a home of the test's own; their commands are recorded, not run.
    c->appEnvironment = [this] {
      AppSetupEnvironment env;
      env.home = folder / "home";
      env.configHome = env.home / ".config";
      env.programFolders = {env.home / "bin"};
      env.applicationFolders = {env.home / "applications"};
      env.claudeCodeFile = env.home / ".claude.json";
      env.codexFolder = env.home / ".codex";
      const std::filesystem::path chosen = settings->get(ClaudeDesktop::configFolderKey);
      env.claudeDesktopFolder = chosen.empty() ? env.configHome / "Claude" : chosen;
      env.headerHelper = "/usr/bin/zulmo setup header";
      return env;
    };
    c->runApp = [this](const std::vector<std::string>& command, std::string& output) {
      ran.push_back(command);
      output = runOutput;
      return runStatus;
    };
    return c;
  }

  TimePoint now;
  std::filesystem::path loginEntry;
  bool claudeInstalled = true;
  bool confirmAnswer = true;
  std::optional<std::filesystem::path> chosenFolder;
  std::vector<QString> asked;
  std::vector<QString> told;
  int folderDialogs = 0;
  std::vector<std::vector<std::string>> ran;
  int runStatus = 0;
  std::string runOutput;
};

}  // namespace zulmo::test
