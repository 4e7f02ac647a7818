#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  // Tests never touch the user's own folders, session services or display.
  // Folders no test names are this process's own, removed at its end: a path that cannot exist
  // can still be made by root, and then one run's answers would meet the next.
  const zulmo::test::TempDir home;
  setenv("ZULMO_DATA_DIR", (home / "data").c_str(), 0);
  setenv("ZULMO_CONFIG_DIR", (home / "config").c_str(), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Desktop settings (reduced motion) live in memory, never in the user's dconf database.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
