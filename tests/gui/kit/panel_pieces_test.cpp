// The small views the panel and the settings window share.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "gui/kit/address_chip.h"
#include "gui/kit/mascot_disc.h"
#include "gui/kit/mascot_drawing.h"
#include "gui/kit/menu_row.h"
#include "gui/kit/motion_preference.h"
#include "gui/kit/status_dot.h"

namespace zulmo {
namespace {

TEST(AddressChipTest, ClickCopiesTheAddressAndShowsCopiedForAWhile) {
  AddressChip chip;
  chip.resize(280, 30);
  chip.setAddress("https://calm-otter.zulmo.example/mcp");
  EXPECT_EQ(chip.toolTip(), "Copy public address");
  EXPECT_EQ(chip.accessibleName(), "Copy public address");
  // The clipboard is seeded with other text first so the check proves the click wrote the address.
  QApplication::clipboard()->setText("something else");

  QTest::mouseClick(&chip, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), "https://calm-otter.zulmo.example/mcp");
  EXPECT_TRUE(chip.showsCopied());
  EXPECT_EQ(chip.toolTip(), "Copied");
  EXPECT_EQ(chip.accessibleName(), "Copied");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !chip.showsCopied(); }, 3000));
  EXPECT_EQ(chip.toolTip(), "Copy public address");
}

// At 180 wide the middle is replaced by an ellipsis (U+2026) while the scheme and path stay, and
// at 600 the address fits whole. Space and Return copy the full address rather than the shown
// text; other keys copy nothing.
TEST(AddressChipTest, ElidesInTheMiddleAndCopiesTheWholeAddressOnSpaceAndReturn) {
  const QString address = "https://a-rather-long-name-for-a-computer.zulmo.example/mcp";
  AddressChip chip;
  chip.resize(180, 30);
  chip.setAddress(address);
  chip.show();
  const QString shown = chip.shownAddress();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("https://")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("/mcp")) << shown.toStdString();
  chip.resize(600, 30);
  EXPECT_EQ(chip.shownAddress(), address);

  for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
    QApplication::clipboard()->setText("something else");
    QTest::keyClick(&chip, key);
    EXPECT_EQ(QApplication::clipboard()->text(), address) << key;
    EXPECT_TRUE(chip.showsCopied());
  }
  QApplication::clipboard()->setText("something else");
  QTest::keyClick(&chip, Qt::Key_A);
  EXPECT_EQ(QApplication::clipboard()->text(), "something else");
}

// A white base comes back unchanged. A dark base must still give a disc whose lightness exceeds
// the ink colour's by more than 0.5.
TEST(MascotDiscTest, StaysLightEnoughForTheDeskInADarkTheme) {
  QPalette light;
  light.setColor(QPalette::Base, QColor(255, 255, 255));
  EXPECT_EQ(mascotDiscColor(light), QColor(255, 255, 255));
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  const QColor disc = mascotDiscColor(dark);
  // Well apart from the desk's dark ink.
  EXPECT_GT(disc.lightnessF() - kInkColor.lightnessF(), 0.5);
}

// The pulse must push the scale above 1.05 but keep it at or below 1.4. Reduced motion stops the
// animation and resets the scale to 1. Lifting it resumes the pulse only while pulsing is on. The
// override is cleared at the end because the preference is one shared instance.
TEST(StatusDotTest, PulsesOnlyWithoutReducedMotion) {
  auto& motion = MotionPreference::instance();
  motion.setOverride(false);
  StatusDot dot;
  dot.setColour(Qt::green);
  EXPECT_FALSE(dot.animating());
  dot.setPulsing(true);
  EXPECT_TRUE(dot.animating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return dot.scale() > 1.05; }, 3000));
  EXPECT_LE(dot.scale(), 1.4);

  motion.setOverride(true);
  EXPECT_FALSE(dot.animating());
  EXPECT_EQ(dot.scale(), 1.0);
  motion.setOverride(false);
  EXPECT_TRUE(dot.animating());
  dot.setPulsing(false);
  EXPECT_FALSE(dot.animating());
  motion.setOverride(std::nullopt);
}

TEST(MenuRowTest, ClicksAndNamesItself) {
  MenuRow row(Symbol::settings, "Settings…");
  row.resize(row.sizeHint());
  EXPECT_EQ(row.accessibleName(), "Settings…");
  int clicks = 0;
  QObject::connect(&row, &MenuRow::clicked, [&] { ++clicks; });
  QTest::mouseClick(&row, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // setRow replaces both the text and the symbol of an existing row.
  row.setRow(Symbol::play, "Let apps do jobs again");
  EXPECT_EQ(row.text(), "Let apps do jobs again");
  EXPECT_EQ(row.symbol(), Symbol::play);
}

}  // namespace
}  // namespace zulmo
