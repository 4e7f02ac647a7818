/*
 * Tests PsProcessTable through a NetworkProvider's check_process tool. Each test builds a provider
 * over a fresh table, runs one call to completion and parses the JSON record in the result's first
 * text. The cases cover matching a long program name by the end of its path in any letter case,
 * names made of shell syntax that must run nothing, a lister path that does not exist, and
 * executablePath for this process and for pids that are not positive.
 */
#include "mcpkit/integrations/network/ps_process_table.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/integrations/network/linux_network_status_source.h"
#include "mcpkit/integrations/network/network_provider.h"
#include "tests/support/async.h"
#include "tests/support/spawned_process.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Each call builds a new provider over a Linux status source and the given table, and runTask
// drives the task to its result, so every check sees the process list at that moment.
ToolResult checkProcess(const std::shared_ptr<ProcessTable>& table, const std::string& name) {
  NetworkProvider provider(std::make_shared<LinuxNetworkStatusSource>(), table);
  return test::runTask(provider.call("check_process", {{"name", name}}));
}

TEST(PsProcessTableTest, FindsAProgramByTheEndOfALongName) {
  test::TempDir dir;
  const auto program = dir / "zulmo-long-process-name-sleeper";
  // The copy of sleep gets a long name, so the short name procps shows is cut off and only the
  // path carries the whole name; owner execute is added so the copy can be spawned.
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // It sleeps for 30 seconds, which outlasts both checks unless stop() ends it first.
  test::SpawnedProcess sleeper(program.string(), {"30"});
  ASSERT_GT(sleeper.pid(), 0);

  // procps shows "zulmo-long-proc"; the path holds the rest of the name.
  const auto result = checkProcess(std::make_shared<PsProcessTable>(), "NAME-SLEEPER");
  // If the call fails, its first text is printed to show why.
  ASSERT_FALSE(result.failed()) << *result.firstText();
  const auto record = nlohmann::json::parse(*result.firstText());
  EXPECT_EQ(record["name"], "NAME-SLEEPER");
  EXPECT_EQ(record["running"], true);
  // There must be exactly one match, because only the spawned copy carries this name.
  ASSERT_EQ(record["matches"].size(), 1u) << record.dump();
  EXPECT_EQ(record["matches"][0]["pid"], sleeper.pid());
  // The command is the copy's full path, not the name procps cut short.
  EXPECT_EQ(record["matches"][0]["command"], program.string());
  EXPECT_TRUE(record["matches"][0]["cpu_percent"].is_number());

  sleeper.stop();
  // After stop, the same name in lower case finds nothing running.
  const auto after = checkProcess(std::make_shared<PsProcessTable>(), "name-sleeper");
  EXPECT_EQ(nlohmann::json::parse(*after.firstText())["running"], false);
}

// Each name would create the marker file if it reached a shell. The check must still succeed and
// report nothing running, and the marker must never appear.
TEST(PsProcessTableTest, NamesNeverReachAShell) {
  test::TempDir dir;
  const std::string marker = (dir / "ran").string();
  for (const std::string& name : {"; touch " + marker, "$(touch " + marker + ")",
                                  "`touch " + marker + "`", "x' && touch '" + marker}) {
    const auto result = checkProcess(std::make_shared<PsProcessTable>(), name);
    ASSERT_FALSE(result.failed()) << name;
    EXPECT_EQ(nlohmann::json::parse(*result.firstText())["running"], false) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PsProcessTableTest, MissingListerIsAFailure) {
  // A lister that cannot be run makes the call fail with a fixed sentence, instead of reporting
  // that nothing is running.
  const auto result = checkProcess(std::make_shared<PsProcessTable>("/nonexistent/ps"), "node");
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(), "This computer could not list its processes just now.");
}

// executablePath gives the same target as the /proc/self/exe link for this process, and gives
// nothing for pid zero or a negative pid.
TEST(PsProcessTableTest, ExecutablePathOfThisProcess) {
  PsProcessTable table;
  EXPECT_EQ(table.executablePath(::getpid()),
            std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(table.executablePath(0).has_value());
  EXPECT_FALSE(table.executablePath(-5).has_value());
}

}  // namespace
}  // namespace zulmo
