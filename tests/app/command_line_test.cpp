/*
 * Checks parseCommandLine and the verb table: each argument list maps to a verb, an optional port
 * and the update flag, and each bad list gives a one-line message. Every table row must appear in
 * the usage text and, when it is a verb, parse back to its own kind. The last test pins exact help
 * lines because the bash completion splits them at a two-space gap.
 */
#include "app/command_line.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "app/verbs.h"

namespace zulmo {
namespace {

TEST(CommandLine, ReadsTheVerbsAndThePort) {
  struct Case {
    std::vector<std::string> args;
    CommandLine::Verb verb;
    std::optional<std::uint16_t> port;
  };
  // No arguments means headless; a help flag wins over an earlier --headless; the port is read
  // both as "--port N" and "--port=N", from 0 to 65535; --check-for-updates leaves the verb
  // headless.
  const std::vector<Case> cases = {
      {{}, CommandLine::Verb::headless, std::nullopt},
      {{"--headless"}, CommandLine::Verb::headless, std::nullopt},
      {{"--headless", "--port", "8080"}, CommandLine::Verb::headless, 8080},
      {{"--port=0", "--headless"}, CommandLine::Verb::headless, 0},
      {{"--headless", "--port", "65535"}, CommandLine::Verb::headless, 65535},
      {{"--help"}, CommandLine::Verb::help, std::nullopt},
      {{"--headless", "-h"}, CommandLine::Verb::help, std::nullopt},
      {{"--version"}, CommandLine::Verb::version, std::nullopt},
      {{"audit", "list", "--limit", "5"}, CommandLine::Verb::activity, std::nullopt},
      {{"stats"}, CommandLine::Verb::activity, std::nullopt},
      {{"settings"}, CommandLine::Verb::settings, std::nullopt},
      {{"--check-for-updates", "--port", "9000"}, CommandLine::Verb::headless, 9000},
      {{"setup", "text", "grok"}, CommandLine::Verb::setup, std::nullopt},
      {{"status"}, CommandLine::Verb::control, std::nullopt},
      {{"relay", "new-name"}, CommandLine::Verb::control, std::nullopt},
      {{"test-connection"}, CommandLine::Verb::control, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<std::string>(parsed);
    const auto& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.verb, c.verb);
    EXPECT_EQ(line.port, c.port);
    // The flag is expected exactly when the argument list contains --check-for-updates.
    EXPECT_EQ(line.checkForUpdates,
              std::find(c.args.begin(), c.args.end(), "--check-for-updates") != c.args.end());
  }
  // The activity verb keeps its whole argument list, the verb word included.
  EXPECT_EQ(std::get<CommandLine>(parseCommandLine(std::vector<std::string>{"audit", "verify"}))
                .activityArgs,
            (std::vector<std::string>{"audit", "verify"}));
}

TEST(CommandLine, SaysWhatIsWrongInOneLine) {
  // Port errors quote the rejected text, even the empty value after "--port="; a missing value
  // gets the shorter message with no quote.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--port"}, "--port needs a port number (0 to 65535)."},
      {{"--port", "65536"}, "--port needs a port number (0 to 65535), not \"65536\"."},
      {{"--port", "80x"}, "--port needs a port number (0 to 65535), not \"80x\"."},
      {{"--port", "-1"}, "--port needs a port number (0 to 65535), not \"-1\"."},
      {{"--port="}, "--port needs a port number (0 to 65535), not \"\"."},
      {{"--verbose"}, "unknown argument \"--verbose\"; see zulmo --help."},
      {{"settings", "--now"}, "zulmo settings takes no arguments."},
  };
  for (const auto& [args, message] : cases) {
    const auto parsed = parseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), message);
    // Every message must fit on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

// Every verb of the table is read as its row says, and options stay options.
TEST(VerbTable, EveryRowIsReadAndPrinted) {
  const std::string help = usageText();
  std::set<std::string_view> words;
  for (const auto& row : verbTable()) {
    // Alone ("  zulmo tools"), or on a shared line ("  zulmo status | start").
    const bool printed = help.find("  " + usageLine(row)) != std::string::npos ||
                         help.find(" | " + usageLine(row).substr(6)) != std::string::npos;
    EXPECT_TRUE(printed) << usageLine(row);
    // Rows for the bare command or an option are not verbs, so findVerb must not return them.
    if (row.name.empty() || row.name.starts_with('-')) {
      EXPECT_EQ(findVerb(row.name), nullptr) << row.name;
      continue;
    }
    // A row has a control handler exactly when its kind is control.
    EXPECT_EQ(row.control != nullptr, row.kind == CommandLine::Verb::control) << row.name;
    // A name that appears in several rows is parsed only once.
    if (!words.insert(row.name).second) continue;
    std::vector<std::string> args{std::string(row.name)};
    const auto parsed = parseCommandLine(args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << row.name;
    EXPECT_EQ(std::get<CommandLine>(parsed).verb, row.kind) << row.name;
  }
  EXPECT_EQ(findVerb("nosuch"), nullptr);
}

// The bash completion reads each usage line up to a gap of two spaces; a line that fills the
// help's column keeps such a gap, and shared lines list their verbs with " | ".
TEST(VerbTable, HelpLinesKeepTheirLayout) {
  const std::string help = usageText();
  // Lines too long for the column continue on a second line indented to it; the last entry checks
  // that the section on the running instance begins with status.
  for (const std::string line :
       {"  zulmo audit list [--limit N]  the newest activity entries\n",
        "  zulmo status | start | stop   the server's state; start or stop serving\n",
        "  zulmo pause | resume          refuse tool calls for now, or take them again\n",
        "  zulmo relay [on|off|new-name]\n"
        "                                the public address: its state; get it or turn it on; off; "
        "a new one\n",
        "  zulmo setup claude-desktop [--folder DIR]   Claude Desktop's configuration in DIR\n"
        "                                (else the claudeConfigFolder setting, else "
        "~/.config/Claude)\n",
        "\nTalking to the running Zulmo (the one using the same data folder):\n  zulmo status"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zulmo
