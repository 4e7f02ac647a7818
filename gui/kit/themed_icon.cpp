#include "gui/kit/themed_icon.h"

#include <initializer_list>

namespace zulmo {
namespace {

QIcon firstOf(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (QIcon::hasThemeIcon(QString::fromLatin1(name))) {
      return QIcon::fromTheme(QString::fromLatin1(name));
    }
  }
  return {};
}

}  // namespace

QIcon themedIcon(Symbol symbol) {
  switch (symbol) {
    case Symbol::pause:
      return firstOf({"media-playback-pause-symbolic", "media-playback-pause"});
    case Symbol::play:
      return firstOf({"media-playback-start-symbolic", "media-playback-start"});
    case Symbol::settings:
      return firstOf({"emblem-system-symbolic", "preferences-system", "configure"});
    case Symbol::update:
      return firstOf({"software-update-available-symbolic", "software-update-available",
                      "go-down"});
    case Symbol::power:
      return firstOf({"system-shutdown-symbolic", "system-shutdown", "application-exit"});
    case Symbol::link:
      return firstOf({"insert-link-symbolic", "insert-link"});
    case Symbol::checkmark:
      return firstOf({"object-select-symbolic", "object-select", "dialog-ok"});
    case Symbol::copy:
      return firstOf({"edit-copy-symbolic", "edit-copy"});
  }
  return {};
}

}  // namespace zulmo
