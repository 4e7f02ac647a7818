#include "gui/kit/settings_opener.h"

namespace zulmo {
namespace {
std::function<void()>& opener() {
  static std::function<void()> show;
  return show;
}
// Asked for before the shell was ready (a hand-over in its first moments): shown on install.
bool& pending() {
  static bool asked = false;
  return asked;
}
}  // namespace

void SettingsOpener::install(std::function<void()> show) {
  opener() = std::move(show);
  if (opener() && pending()) {
    pending() = false;
    opener()();
  }
}

void SettingsOpener::show() {
  if (opener()) {
    opener()();
  } else {
    pending() = true;
  }
}

}  // namespace zulmo
