#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
  // Tests never touch the user's own folders, session services or display.
  setenv("ZULMO_DATA_DIR", "/nonexistent/zulmo-test-data", 0);
  setenv("ZULMO_CONFIG_DIR", "/nonexistent/zulmo-test-config", 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Desktop settings (reduced motion) live in memory, never in the user's dconf database.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
