#pragma once
// Whether a window's labels show their whole text: a wrapped label as tall as its text needs at
// its width, a one-line label as wide as its text, and a cut one with its whole text as a tooltip.
// The settings tests walk each pane at several fonts with it; the screenshot program warns with it.

#include <QString>
#include <QStringList>

class QWidget;

namespace zulmo {

// The labels under `root` (shown ones only) whose text does not fit, each as "text (needs W×H,
// has W×H)".
QStringList clippedLabels(const QWidget& root);

}  // namespace zulmo
