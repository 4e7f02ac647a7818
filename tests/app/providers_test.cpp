#include "app/providers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

TEST(MakeRegistry, ProvidersKeepTheControllersOrder) {
  const std::vector<std::string> order = {
      "reminders", "notes",  "health",  "appleintelligence", "shortcuts", "location",
      "awake",     "system", "network", "notifications",     "apps"};
  test::TempDir folder;
  auto settings = std::make_shared<const Settings>(folder / "settings.json");
  const auto registry = makeRegistry(settings, nullptr);

  std::vector<std::string> names;
  for (const auto& provider : registry->providers()) names.push_back(provider->name());
  for (const char* expected : {"reminders", "health", "shortcuts", "notifications"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // Every provider is one of the controller's, in its place.
  std::size_t place = 0;
  for (const auto& name : names) {
    const auto found =
        std::find(order.begin() + static_cast<std::ptrdiff_t>(place), order.end(), name);
    ASSERT_NE(found, order.end()) << name << " is unknown or out of order";
    place = static_cast<std::size_t>(found - order.begin()) + 1;
  }
}

}  // namespace
}  // namespace zulmo
