/*
 * Keeps one AppShell parented to the Qt application object; the QPointer empties if it is deleted,
 * and the next instance() call makes a new one. Setters signal only on real changes.
 */
#include "gui/kit/app_shell.h"

#include <QCoreApplication>
#include <QPointer>

namespace zulmo {

AppShell& AppShell::instance() {
  // Parented to the application so it goes before Qt does.
  static QPointer<AppShell> shell;
  if (!shell) {
    shell = new AppShell;
    shell->setParent(QCoreApplication::instance());
  }
  return *shell;
}

void AppShell::setTrayShown(bool shown) {
  if (shown == trayShown_) return;
  trayShown_ = shown;
  emit trayShownChanged(shown);
}

void AppShell::setTrayAvailable(bool available) {
  if (available == trayAvailable_) return;
  trayAvailable_ = available;
  emit trayAvailableChanged(available);
}

void AppShell::quit() {
  if (quit_) quit_();
}

}  // namespace zulmo
