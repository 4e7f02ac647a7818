/*
 * Checks that the button names itself from its constructor text and reads the value through its
 * callback at click time, not at construction. It copies that value to the clipboard and drops the
 * copied look within three seconds.
 */
#include "gui/kit/copy_button.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace zulmo {
namespace {

TEST(CopyButtonTest, CopiesTheCurrentValueAndShowsTheCopiedLookForAWhile) {
  QString value = "first";
  CopyButton button("Copy address", [&value] { return value; });
  EXPECT_EQ(button.toolTip(), "Copy address");
  EXPECT_EQ(button.accessibleName(), "Copy address");
  EXPECT_FALSE(button.showsCopied());

  value = "second";
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), "second");
  EXPECT_TRUE(button.showsCopied());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !button.showsCopied(); }, 3000));
}

}  // namespace
}  // namespace zulmo
