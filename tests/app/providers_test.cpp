#include "app/providers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

struct NoneDisabled : DisabledTools {
  bool contains(std::string_view) const override { return false; }
  std::set<std::string, std::less<>> snapshot() const override { return {}; }
  void set(const std::string&, bool) override {}
};

TEST(ProvidersTest, InTheControllersOrder) {
  test::TempDir dir;
  auto registry = makeRegistry(std::make_shared<Settings>(dir / "settings.json"),
                               std::make_shared<NoneDisabled>());
  std::vector<std::string> names;
  for (const auto& provider : registry->providers()) names.push_back(provider->name());
  // The controller's order, of the providers built so far.
  const std::vector<std::string> order = {
      "reminders", "notes",  "health",  "appleintelligence", "shortcuts", "location",
      "awake",     "system", "network", "notifications",     "apps"};
  std::vector<std::string> expected;
  for (const auto& name : order) {
    if (std::find(names.begin(), names.end(), name) != names.end()) expected.push_back(name);
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(registry->toolNames("appleintelligence"), std::vector<std::string>{"ask_on_device_ai"});
  EXPECT_EQ(registry->toolNames("location"), std::vector<std::string>{"mac_location"});
}

}  // namespace
}  // namespace zulmo
