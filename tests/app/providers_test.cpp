#include "app/providers.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

TEST(MakeRegistry, EveryProviderInTheControllersOrder) {
  test::TempDir folder;
  boost::asio::io_context io;
  const auto registry = makeRegistry(std::make_shared<const Settings>(folder / "settings.json"),
                                     nullptr, io.get_executor());
  std::vector<std::string> names;
  for (const auto& provider : registry->providers()) names.push_back(provider->name());
  EXPECT_EQ(names, (std::vector<std::string>{"reminders", "notes", "health", "appleintelligence",
                                             "shortcuts", "location", "awake", "system", "network",
                                             "notifications", "apps"}));
  EXPECT_EQ(registry->toolNames("appleintelligence"), std::vector<std::string>{"ask_on_device_ai"});
  EXPECT_EQ(registry->toolNames("location"), std::vector<std::string>{"mac_location"});
  // No tool name is offered twice.
  std::set<std::string> tools;
  for (const auto& tool : registry->tools())
    EXPECT_TRUE(tools.insert(tool.name).second) << tool.name;
}

}  // namespace
}  // namespace zulmo
