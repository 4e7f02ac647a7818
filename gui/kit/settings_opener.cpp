#include "gui/kit/settings_opener.h"

namespace zulmo {
namespace {
std::function<void()>& opener() {
  static std::function<void()> show;
  return show;
}
}  // namespace

void SettingsOpener::install(std::function<void()> show) { opener() = std::move(show); }

void SettingsOpener::show() {
  if (opener()) opener()();
}

}  // namespace zulmo
