// What models and people read tells the truth about this computer: no text names the Mac, Apple or
// a macOS place. Identifiers are not texts: matching whole, case-sensitive words passes over
// mac_status, appleintelligence or showInMenuBar. tests/wording/scan_texts.py reads the sources.
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/providers.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// The words of the Mac, each reported once per text.
std::string macWords(const std::string& text) {
  static const std::regex words(
      R"(\b(Macs?|Apple|macOS|System Settings|Safari|Finder)\b|\b[Mm]enu [Bb]ar\b)");
  std::string found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), words);
       it != std::sregex_iterator(); ++it) {
    if (found.find(it->str()) == std::string::npos)
      found += (found.empty() ? "" : ", ") + it->str();
  }
  return found;
}

void expectTruthful(const std::string& where, const std::string& text) {
  const auto words = macWords(text);
  EXPECT_TRUE(words.empty()) << where << " says " << words << ": \"" << text << "\"";
}

// Every description and title of a tool, at any depth of its schemas.
void expectTruthfulTexts(const nlohmann::json& json, const std::string& where) {
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if ((key == "description" || key == "title") && value.is_string()) {
        expectTruthful(where + "." + key, value.get<std::string>());
      } else {
        expectTruthfulTexts(value, where + "." + key);
      }
    }
  } else if (json.is_array()) {
    for (std::size_t i = 0; i < json.size(); ++i)
      expectTruthfulTexts(json[i], where + "[" + std::to_string(i) + "]");
  }
}

class Wording : public ::testing::Test {
 protected:
  Wording() {
    // Nothing to reach: the providers answer on their failure paths.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  }
  void expectTruthfulAnswer(const std::string& tool, JSONObject arguments) {
    auto* provider = registry->route(tool);
    ASSERT_NE(provider, nullptr) << tool;
    const auto result = test::runTask(provider->call(tool, std::move(arguments)));
    for (const auto& item : result.content) expectTruthful(tool, item.text);
  }

  test::TempDir folder;
  test::EnvGuard env;
  boost::asio::io_context io;
  std::shared_ptr<ToolRegistry> registry = makeRegistry(
      std::make_shared<const Settings>(folder / "settings.json"), nullptr, io.get_executor());
};

TEST_F(Wording, ToolsListDescriptions) {
  const auto tools = nlohmann::json::parse(*registry->toolsArrayText());
  ASSERT_EQ(tools.size(), registry->tools().size());
  for (const auto& tool : tools) {
    const auto name = tool.at("name").get<std::string>();
    EXPECT_FALSE(tool.value("description", "").empty()) << name;
    expectTruthfulTexts(tool, name);
  }
}

// Calls that change nothing here: reads, refusals and what a call without its required
// arguments answers. The system controls are left out, since most act without arguments.
TEST_F(Wording, AnswersOnCommonPaths) {
  const std::pair<std::string, JSONObject> calls[] = {
      {"ask_on_device_ai", {{"prompt", JSONValue("Hello")}}},
      {"list_reminders", {}},
      {"list_reminder_lists", {}},
      {"list_notes", {}},
      {"list_folders", {}},
      {"list_shortcuts", {}},
      {"mac_location", {}},
      {"mac_status", {}},
      {"mac_awake_status", {}},
      {"let_mac_sleep", {}},
      {"check_process", {{"name", JSONValue("zulmo-no-such-program")}}},
      {"send_mac_notification", {{"title", JSONValue("Tea")}}},
      {"launch_app", {{"name", JSONValue("zulmo-no-such-app")}}},
      {"quit_app", {{"name", JSONValue("zulmo-no-such-app")}}},
  };
  for (const auto& [tool, arguments] : calls) expectTruthfulAnswer(tool, arguments);
  const auto unknown = test::runTask(registry->providers().front()->call("no_such_tool", {}));
  for (const auto& item : unknown.content) expectTruthful("no_such_tool", item.text);
  for (const auto& tool : nlohmann::json::parse(*registry->toolsArrayText())) {
    const auto name = tool.at("name").get<std::string>();
    const auto required = tool.at("inputSchema").value("required", nlohmann::json::array());
    if (required.empty() || registry->route(name)->name() == "system") continue;
    expectTruthfulAnswer(name, {});
  }
}

}  // namespace
}  // namespace zulmo
