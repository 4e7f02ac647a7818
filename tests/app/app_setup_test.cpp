/*
 * Exercises the code that writes a server entry into each supported app's config file.
 * JsoncDocument handles JSON with comments, setTomlTable and removeTomlTable handle TOML, and
 * AppSetup builds status, add and remove on top of them, plus the one app set up by running a
 * command. Fixture texts carry comments, trailing commas, tabs and other servers; each edit is
 * checked by parsing the result again and with expectCommentsKept. A Home points every place
 * AppSetup looks into one temporary folder, so whether an app counts as installed depends only on
 * what a test creates there.
 */
#include "app/app_setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/client_setup.h"
#include "app/jsonc_document.h"
#include "app/toml_table_edit.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using nlohmann::json;

// kURL and kKey are the address and key a current entry holds; status compares a file's entry to
// them to tell current from outdated.
const std::string kURL = "http://127.0.0.1:4590/mcp";
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789a";

// Real files of the apps, as people keep them: comments, trailing commas, tabs, other servers.
const char* kVSCode =
    "// Servers for agent mode\n"
    "{\n"
    "\t\"servers\": {\n"
    "\t\t/* the files server */\n"
    "\t\t\"files\": {\"type\": \"stdio\", \"command\": \"npx\", \"args\": [\"files\",],},\n"
    "\t},\n"
    "\t\"inputs\": [],\n"
    "}\n";
const char* kZed =
    "// Zed settings\n"
    "//\n"
    "// For information on how to configure Zed, see the Zed documentation.\n"
    "{\n"
    "  \"theme\": \"One Dark\", // the dark one\n"
    "  \"ui_font_size\": 16,\n"
    "  \"context_servers\": {\n"
    "    \"git\": { \"command\": \"git-mcp\", \"args\": [] },\n"
    "  },\n"
    "}\n";
const char* kCursor =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"context7\": { \"url\": \"https://mcp.example/mcp\", \"headers\": {} }\n"
    "  }\n"
    "}\n";
const char* kGemini =
    "{\n"
    "  // the look\n"
    "  \"ui\": { \"theme\": \"GitHub\" },\n"
    "  \"mcpServers\": {}\n"
    "}\n";
// Already holds a zulmo entry in an older command form, so its status starts as outdated.
const char* kClaudeDesktop =
    "{\n"
    "  \"globalShortcut\": \"Ctrl+Space\",\n"
    "  \"mcpServers\": {\n"
    "    \"files\": { \"command\": \"npx\", \"args\": [\"-y\", \"files\"] },\n"
    "    \"zulmo\": { \"command\": \"npx\", \"args\": [\"old\"] }\n"
    "  }\n"
    "}\n";
// Holds an old zulmo table with a header subtable, which setTomlTable must replace together. It
// also has a quoted table name and a comment after a value.
const char* kCodex =
    "# Codex settings\n"
    "model = \"gpt-5\"\n"
    "\n"
    "[projects.\"/home/me/work\"]\n"
    "trust_level = \"trusted\"\n"
    "\n"
    "[mcp_servers.zulmo]\n"
    "url = \"old\"\n"
    "\n"
    "[mcp_servers.zulmo.http_headers]\n"
    "Authorization = \"Bearer old\"\n"
    "\n"
    "# the docs server\n"
    "[mcp_servers.docs]\n"
    "command = \"docs-mcp\" # local\n";

// Every path AppSetup consults lives under dir, which starts empty; headerHelper is the command
// the key-less entry names for fetching the key.
struct Home {
  test::TempDir dir;
  AppSetupEnvironment env;

  Home() {
    env.home = dir.path();
    env.configHome = dir / ".config";
    env.programFolders = {dir / "bin"};
    env.applicationFolders = {dir / "applications"};
    env.claudeCodeFile = dir / ".claude.json";
    env.codexFolder = dir / ".codex";
    env.claudeDesktopFolder = dir / ".config" / "Claude";
    env.headerHelper = "/usr/bin/zulmo setup header";
  }
};

// Dereferences find's result unchecked, so id must name a known target.
const AppTarget& app(const char* id) { return *AppTarget::find(id); }

// Every line of `before` that is a comment, or ends with one, is still in `after`.
void expectCommentsKept(const std::string& before, const std::string& after) {
  std::size_t start = 0;
  while (start < before.size()) {
    auto end = before.find('\n', start);
    if (end == std::string::npos) end = before.size();
    const auto line = before.substr(start, end - start);
    if (line.find("//") != std::string::npos || line.find("/*") != std::string::npos ||
        line.find('#') != std::string::npos) {
      EXPECT_NE(after.find(line.substr(line.find_first_not_of(" \t"))), std::string::npos) << line;
    }
    start = end + 1;
  }
}

TEST(JsoncDocument, SetKeepsEverythingElseAndRemoveGivesTheFileBack) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> path;
    json others;  // the servers object's other members, as a parser reads them
  };
  const std::vector<Case> cases{
      {"vscode",
       kVSCode,
       {"servers", "zulmo"},
       json{{"files", {{"type", "stdio"}, {"command", "npx"}, {"args", {"files"}}}}}},
      {"zed",
       kZed,
       {"context_servers", "zulmo"},
       json{{"git", {{"command", "git-mcp"}, {"args", json::array()}}}}},
      {"cursor",
       kCursor,
       {"mcpServers", "zulmo"},
       json{{"context7", {{"url", "https://mcp.example/mcp"}, {"headers", json::object()}}}}},
      {"gemini, an empty servers object", kGemini, {"mcpServers", "zulmo"}, json::object()},
  };
  const json entry = {{"url", kURL}, {"headers", {{"Authorization", "Bearer " + kKey}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = JsoncDocument::parse(c.text);
    ASSERT_TRUE(document);
    // This is the parsed value before any edit; later checks compare against it to show that only
    // the servers object changed.
    const auto before = document->value();
    ASSERT_TRUE(document->set(c.path, entry));
    expectCommentsKept(c.text, document->text());
    // Read back from the text alone.
    const auto reread = JsoncDocument::parse(document->text());
    ASSERT_TRUE(reread);
    auto servers = reread->value()[c.path.front()];
    EXPECT_EQ(servers["zulmo"], entry);
    servers.erase("zulmo");
    // Trailing commas and comments are gone from the parsed others, so equality shows the other
    // servers kept their values, not their spelling.
    EXPECT_EQ(servers, c.others);
    auto rest = reread->value();
    rest.erase(c.path.front());
    auto beforeRest = before;
    beforeRest.erase(c.path.front());
    EXPECT_EQ(rest, beforeRest);
    // Setting again replaces the entry in place.
    const json newer = {{"url", "http://127.0.0.1:9/mcp"}};
    ASSERT_TRUE(document->set(c.path, newer));
    EXPECT_EQ(document->value()[c.path.front()]["zulmo"], newer);
    ASSERT_TRUE(document->remove(c.path));
    // For an empty servers object, the removal need not restore the exact text, only the value.
    if (std::string(c.label) != "gemini, an empty servers object") {
      EXPECT_EQ(document->text(), c.text);
    }
    EXPECT_EQ(document->value(), before);
    // A second remove finds nothing and returns false.
    EXPECT_FALSE(document->remove(c.path));
  }
}

TEST(JsoncDocument, ShapesAroundTheEntry) {
  struct Case {
    const char* label;
    const char* text;
    json expected;  // the whole value after setting mcpServers.zulmo = 1
  };
  // The servers object is created or replaced as needed for an empty or comment-only file, a
  // missing servers key, or a null servers value. A key written twice collapses into the one new
  // value, a byte order mark is accepted, and a comment marker inside a string is not taken for a
  // comment.
  const std::vector<Case> cases{
      {"empty file", "", json{{"mcpServers", {{"zulmo", 1}}}}},
      {"comments only", "// nothing yet\n", json{{"mcpServers", {{"zulmo", 1}}}}},
      {"no servers object", "{\"a\": [1, 2,],}",
       json{{"a", {1, 2}}, {"mcpServers", {{"zulmo", 1}}}}},
      {"servers is no object", "{\"mcpServers\": null}", json{{"mcpServers", {{"zulmo", 1}}}}},
      {"one line", "{\"mcpServers\": {\"x\": 2}}", json{{"mcpServers", {{"x", 2}, {"zulmo", 1}}}}},
      {"zulmo written twice", "{\"mcpServers\": {\"zulmo\": 0, \"zulmo\": 3}}",
       json{{"mcpServers", {{"zulmo", 1}}}}},
      {"byte order mark", "\xEF\xBB\xBF{}", json{{"mcpServers", {{"zulmo", 1}}}}},
      {"a string that looks like a comment", "{\"u\": \"http://x/*y*/\"}",
       json{{"u", "http://x/*y*/"}, {"mcpServers", {{"zulmo", 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = JsoncDocument::parse(c.text);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->set({"mcpServers", "zulmo"}, 1));
    EXPECT_EQ(document->value(), c.expected);
    EXPECT_EQ(JsoncDocument::parse(document->text())->value(), c.expected);
  }
  // Unbalanced braces, an unclosed value or comment, two top-level values and a double comma all
  // fail, with the reason written to error.
  for (const char* bad : {"{{{", "{\"a\": 1", "/* open", "[1] [2]", "{\"a\": 1,,}"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(JsoncDocument::parse(bad, &error));
    EXPECT_FALSE(error.empty());
  }
  // A top-level array has no object to put mcpServers into, so set fails.
  EXPECT_FALSE(JsoncDocument::parse("[1]")->set({"mcpServers", "zulmo"}, 1));
}

TEST(TomlTable, SetAndRemoveKeepTheRest) {
  std::string error;
  // Replaces the old zulmo table together with its http_headers subtable. The parse shows exactly
  // the two new keys, so no old header line remains.
  const auto set =
      setTomlTable(kCodex, {"mcp_servers", "zulmo"},
                   {"url = " + tomlString(kURL),
                    "http_headers = { Authorization = " + tomlString("Bearer k") + " }"},
                   &error);
  ASSERT_TRUE(set) << error;
  expectCommentsKept(kCodex, *set);
  const auto config = parseToml(*set);
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["mcp_servers"]["zulmo"],
            json({{"url", kURL}, {"http_headers", {{"Authorization", "Bearer k"}}}}));
  EXPECT_EQ((*config)["mcp_servers"]["docs"], json({{"command", "docs-mcp"}}));
  EXPECT_EQ((*config)["projects"]["/home/me/work"]["trust_level"], "trusted");
  EXPECT_EQ((*config)["model"], "gpt-5");

  const auto removed = removeTomlTable(*set, {"mcp_servers", "zulmo"}, &error);
  ASSERT_TRUE(removed) << error;
  const auto left = parseToml(*removed);
  ASSERT_TRUE(left);
  EXPECT_FALSE((*left)["mcp_servers"].contains("zulmo"));
  EXPECT_EQ((*left)["mcp_servers"]["docs"], json({{"command", "docs-mcp"}}));
  expectCommentsKept(kCodex, *removed);
  // Removing a table that is absent returns the text unchanged rather than failing.
  EXPECT_EQ(removeTomlTable(*removed, {"mcp_servers", "zulmo"}), *removed);

  // A new file, and one without a final line break.
  EXPECT_EQ(setTomlTable("", {"mcp_servers", "zulmo"}, {"url = \"u\""}),
            "[mcp_servers.zulmo]\nurl = \"u\"\n");
  // A text without a final line feed gets one, then a blank line, before the new table.
  EXPECT_EQ(setTomlTable("model = \"m\"", {"mcp_servers", "zulmo"}, {"url = \"u\""}),
            "model = \"m\"\n\n[mcp_servers.zulmo]\nurl = \"u\"\n");
  // Forms changed only by hand: an inline table, dotted keys.
  for (const char* text : {"mcp_servers = { zulmo = { url = \"u\" } }\n",
                           "[mcp_servers]\nzulmo.url = \"u\"\n", "[[[\n"}) {
    SCOPED_TRACE(text);
    // These texts define the same table inline or through dotted keys, or do not parse at all; set
    // and remove both refuse them and report through error.
    EXPECT_FALSE(setTomlTable(text, {"mcp_servers", "zulmo"}, {"url = \"v\""}, &error));
    EXPECT_FALSE(removeTomlTable(text, {"mcp_servers", "zulmo"}, &error));
  }
  EXPECT_EQ(tomlString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// The file-based cases expect ok outcomes with this runner, which reports status 99, so their add
// and remove do not depend on running a program.
int noRun(const std::vector<std::string>&, std::string& output) {
  output = "not run";
  return 99;
}

TEST(AppSetup, FileAppsWrittenFromRealFilesAndReadBack) {
  struct Case {
    const char* id;
    const char* fixture;
    std::vector<std::string> servers;
  };
  const std::vector<Case> cases{
      {"vscode", kVSCode, {"servers"}},
      {"zed", kZed, {"context_servers"}},
      {"cursor", kCursor, {"mcpServers"}},
      {"gemini", kGemini, {"mcpServers"}},
      {"claude-desktop", kClaudeDesktop, {"mcpServers"}},
      {"codex", kCodex, {"mcp_servers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Home home;
    const auto& target = app(c.id);
    const auto file = AppSetup::configFile(target, home.env);
    std::filesystem::create_directories(file.parent_path());
    test::writeText(file, c.fixture);
    ::chmod(file.c_str(), 0600);
    // The two fixtures that already hold a zulmo entry start outdated; the rest have only other
    // servers and count as installed because their file exists.
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state,
              std::string(c.id) == "claude-desktop" || std::string(c.id) == "codex"
                  ? AppState::outdated
                  : AppState::installed);

    const auto added = AppSetup::add(target, home.env, kURL, kKey, noRun);
    ASSERT_TRUE(added.ok) << added.text;
    // add keeps the file as it was before the edit, in the backup that backupURL names.
    EXPECT_EQ(test::readText(ClientSetup::backupURL(file)), c.fixture);
    const auto text = test::readText(file);
    expectCommentsKept(c.fixture, text);
    const auto config = target.kind == AppTarget::Kind::toml
                            ? parseToml(text)
                            : std::optional<json>(JsoncDocument::parse(text)->value());
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)[c.servers.front()]["zulmo"], AppSetup::entry(target, home.env, kURL, kKey));
    const auto status = AppSetup::status(target, home.env, kURL, kKey);
    EXPECT_EQ(status.state, AppState::current);
    EXPECT_EQ(status.url, kURL);
    // The file was set to 0600 before add, so it is not flagged as readable by others.
    EXPECT_FALSE(status.readableByOthers);

    const auto removed = AppSetup::remove(target, home.env, noRun);
    ASSERT_TRUE(removed.ok) << removed.text;
    // After removal the app still counts as installed but holds no entry.
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state, AppState::installed);
    expectCommentsKept(c.fixture, test::readText(file));
  }
}

TEST(AppSetup, AFileThatDoesNotParseIsLeftUntouched) {
  // Command targets have no config file and are skipped.
  for (const auto& target : AppTarget::all()) {
    if (target.kind == AppTarget::Kind::command) continue;
    SCOPED_TRACE(target.id);
    Home home;
    const auto file = AppSetup::configFile(target, home.env);
    std::filesystem::create_directories(file.parent_path());
    const std::string broken = target.kind == AppTarget::Kind::toml ? "[[[ = 1\n" : "{\"a\": {{\n";
    test::writeText(file, broken);
    const auto status = AppSetup::status(target, home.env, kURL, kKey);
    // An unparsable file still shows the app as installed, with problem set for its card.
    EXPECT_EQ(status.state, AppState::installed);
    ASSERT_TRUE(status.problem);
    const auto outcome = AppSetup::add(target, home.env, kURL, kKey, noRun);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.text.find(file.string() + " is not valid"), std::string::npos)
        << outcome.text;
    EXPECT_NE(outcome.text.find("Zulmo left it as it is."), std::string::npos);
    EXPECT_EQ(test::readText(file), broken);
    // No backup is written when nothing is changed.
    EXPECT_FALSE(std::filesystem::exists(ClientSetup::backupURL(file)));
    EXPECT_FALSE(AppSetup::remove(target, home.env, noRun).ok);
    EXPECT_EQ(test::readText(file), broken);
  }
}

TEST(AppSetup, CardStates) {
  // Each app: nothing of it; installed (its program, desktop entry or folder); Zulmo with an old
  // key; at an old address; current.
  for (const auto& target : AppTarget::all()) {
    SCOPED_TRACE(target.id);
    Home home;
    // With nothing in the temporary home, not even the config file's folder, every target reads as
    // not installed.
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state, AppState::notInstalled);
    EXPECT_FALSE(AppSetup::installed(target, home.env));

    const auto file = AppSetup::configFile(target, home.env);
    std::filesystem::create_directories(file.parent_path());
    // Creating the config file's folder, plus .claude, is enough for each target to read as
    // installed.
    std::filesystem::create_directories(home.dir / ".claude");
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state, AppState::installed);

    // Writes the entry straight into the file without add: a TOML table for TOML targets,
    // otherwise JSON under the target's servers key.
    const auto write = [&](const std::string& url, const std::string& key) {
      auto entry = AppSetup::entry(target, home.env, url, key);
      if (target.kind == AppTarget::Kind::toml) {
        test::writeText(
            file, *setTomlTable(
                      "", {"mcp_servers", "zulmo"},
                      {"url = " + tomlString(url),
                       "http_headers = { Authorization = " + tomlString("Bearer " + key) + " }"}));
      } else {
        test::writeText(file, json{{target.id == "vscode" ? "servers"
                                    : target.id == "zed"  ? "context_servers"
                                                          : "mcpServers",
                                    {{"zulmo", entry}}}}
                                  .dump());
      }
    };
    write(kURL, "old key");
    // Claude Code asks Zulmo for the key, so an old key cannot be in its file.
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state,
              target.id == "claude-code" ? AppState::current : AppState::outdated);
    // An entry at another address is outdated, and its address is reported back.
    write("http://127.0.0.1:1/mcp", kKey);
    const auto old = AppSetup::status(target, home.env, kURL, kKey);
    EXPECT_EQ(old.state, AppState::outdated);
    EXPECT_EQ(old.url, "http://127.0.0.1:1/mcp");
    write(kURL, kKey);
    EXPECT_EQ(AppSetup::status(target, home.env, kURL, kKey).state, AppState::current);
  }
}

TEST(AppSetup, InstalledAppsComeFirst) {
  Home home;
  std::filesystem::create_directories(home.dir / "bin");
  // A program with the execute bit in a program folder, a desktop entry in an application folder,
  // and a config folder in home each mark one target as installed.
  test::writeText(home.dir / "bin" / "zeditor", "#!/bin/sh\n");
  ::chmod((home.dir / "bin" / "zeditor").c_str(), 0755);
  std::filesystem::create_directories(home.dir / "applications");
  test::writeText(home.dir / "applications" / "code.desktop", "[Desktop Entry]\n");
  std::filesystem::create_directories(home.dir / ".gemini");
  std::vector<std::string> order;
  for (const auto* target : AppSetup::ordered(home.env)) order.push_back(target->id);
  // The three installed targets come first, ahead of the four that are not.
  EXPECT_EQ(order, (std::vector<std::string>{"gemini", "vscode", "zed", "claude-desktop",
                                             "claude-code", "codex", "cursor"}));
}

TEST(AppSetup, FileModesLinksAndOtherReaders) {
  Home home;
  const auto& cursor = app("cursor");
  const auto file = AppSetup::configFile(cursor, home.env);
  // A new file holds the key: only its owner reads it.
  ASSERT_TRUE(AppSetup::add(cursor, home.env, kURL, kKey, noRun).ok);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file others could read is shown so on its card, and made the owner's alone when the key
  // goes in, which the outcome says.
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(AppSetup::status(cursor, home.env, kURL, kKey).readableByOthers);
  // A second add to a different address narrows the file back to 0600 and says so in its text.
  const auto again = AppSetup::add(cursor, home.env, "http://127.0.0.1:9/mcp", kKey, noRun);
  ASSERT_TRUE(again.ok);
  EXPECT_NE(again.text.find("Other users of this computer could read"), std::string::npos);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(AppSetup::status(cursor, home.env, kURL, kKey).readableByOthers);

  // A file kept elsewhere behind a link: the link stays, its target changes.
  const auto elsewhere = home.dir / "dotfiles" / "zed.json";
  std::filesystem::create_directories(elsewhere.parent_path());
  test::writeText(elsewhere, kZed);
  const auto zedFile = AppSetup::configFile(app("zed"), home.env);
  std::filesystem::create_directories(zedFile.parent_path());
  // zedFile becomes a link to a file kept outside the config folder.
  std::filesystem::create_symlink(elsewhere, zedFile);
  ASSERT_TRUE(AppSetup::add(app("zed"), home.env, kURL, kKey, noRun).ok);
  EXPECT_TRUE(std::filesystem::is_symlink(zedFile));
  EXPECT_EQ(AppSetup::status(app("zed"), home.env, kURL, kKey).state, AppState::current);
  // The backup sits next to the link's target, not next to the link.
  EXPECT_EQ(test::readText(ClientSetup::backupURL(elsewhere)), kZed);
}

TEST(AppSetup, ClaudeCodeCommand) {
  Home home;
  const auto& code = app("claude-code");
  // The first six words name the program, its subcommand, the scope and the entry name; the
  // seventh is the entry as one JSON argument.
  const auto command = AppSetup::addCommand(code, home.env, kURL);
  ASSERT_EQ(command.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(command.begin(), command.begin() + 6),
            (std::vector<std::string>{"claude", "mcp", "add-json", "--scope", "user", "zulmo"}));
  EXPECT_EQ(json::parse(command.back()),
            json({{"type", "http"}, {"url", kURL}, {"headersHelper", home.env.headerHelper}}));
  // No key in the command: Claude Code asks `zulmo setup header` for it.
  EXPECT_EQ(command.back().find(kKey), std::string::npos);

  // The line a shell reads back as the same words.
  const auto line = AppSetup::shellLine({"printf", "%s|", "it's", "a b", "{\"x\":1}", ""});
  std::string output;
  ASSERT_EQ(AppSetup::runProgram({"/bin/sh", "-c", line}, output), 0);
  EXPECT_EQ(output, "it's|a b|{\"x\":1}||");

  // Without the program: the command to run where it is.
  const auto outcome = AppSetup::add(code, home.env, kURL, kKey, noRun);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("is not on PATH"), std::string::npos);
  EXPECT_NE(outcome.text.find(AppSetup::shellLine(command)), std::string::npos);
}

}  // namespace
}  // namespace zulmo
