#include "app/command_line.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

TEST(CommandLine, ReadsTheVerbsAndThePort) {
  struct Case {
    std::vector<std::string> args;
    CommandLine::Verb verb;
    std::optional<std::uint16_t> port;
  };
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
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<std::string>(parsed);
    const auto& line = std::get<CommandLine>(parsed);
    EXPECT_EQ(line.verb, c.verb);
    EXPECT_EQ(line.port, c.port);
    EXPECT_EQ(line.checkForUpdates,
              std::find(c.args.begin(), c.args.end(), "--check-for-updates") != c.args.end());
  }
  EXPECT_EQ(std::get<CommandLine>(parseCommandLine(std::vector<std::string>{"audit", "verify"}))
                .activityArgs,
            (std::vector<std::string>{"audit", "verify"}));
}

TEST(CommandLine, SaysWhatIsWrongInOneLine) {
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
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace zulmo
