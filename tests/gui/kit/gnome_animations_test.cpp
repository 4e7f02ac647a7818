#include "gui/kit/gnome_animations.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zulmo {
namespace {

// GSettings on the memory backend (set by the test main): changes made here reach the reader.
TEST(GnomeAnimationsTest, ReadsAndFollowsEnableAnimations) {
  auto animations = GnomeAnimations::open();
  if (!animations) GTEST_SKIP() << "org.gnome.desktop.interface is not installed";
  GSettings* writer = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_boolean(writer, "enable-animations", TRUE);
  EXPECT_TRUE(animations->enabled());

  int changes = 0;
  animations->onChange([&] { ++changes; });
  g_settings_set_boolean(writer, "enable-animations", FALSE);
  for (int i = 0; i < 100 && changes == 0; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(animations->enabled());
  EXPECT_GE(changes, 1);

  g_settings_reset(writer, "enable-animations");
  g_object_unref(writer);
}

}  // namespace
}  // namespace zulmo
