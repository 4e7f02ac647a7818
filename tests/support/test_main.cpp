#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  // Tests never touch the user's own folders or session services.
  // Folders no test names are this process's own, removed at its end: a path that cannot exist
  // can still be made by root, and then one run's answers would meet the next.
  const zulmo::test::TempDir home;
  setenv("ZULMO_DATA_DIR", (home / "data").c_str(), 0);
  setenv("ZULMO_CONFIG_DIR", (home / "config").c_str(), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
