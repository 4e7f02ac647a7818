#include "gui/kit/app_icon.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPixmap>

#include "gui/kit/mascot_drawing.h"

namespace zulmo {
namespace {

TEST(AppIcon, EveryHicolorSizeIsBuiltInAndShowsTheMascot) {
  const QIcon icon = appIcon();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // A rounded tile with transparent corners; the head's colour is the mascot's own.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(size / 2, size * 3 / 10).rgb(), kBlobColor.rgb());
  }
}

}  // namespace
}  // namespace zulmo
