#include "gui/kit/app_icon.h"

#include <QString>

// Q_INIT_RESOURCE names a function in the global namespace.
static void initAppIconResources() { Q_INIT_RESOURCE(app_icon); }

namespace zulmo {

QIcon appIcon() {
  initAppIconResources();
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/zulmo/hicolor/%1x%1/apps/zulmo.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

}  // namespace zulmo
