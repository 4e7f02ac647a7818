#include "gui/settings/settings_view.h"

#include "gui/kit/controller_bridge.h"

namespace zulmo {

SettingsView::SettingsView(ControllerBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
  setWindowTitle(QStringLiteral("Zulmo Settings"));
  resize(720, 520);
}

}  // namespace zulmo
