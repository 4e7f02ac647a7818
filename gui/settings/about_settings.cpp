#include "gui/settings/about_settings.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/kit/mascot_disc.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"

#ifndef ZULMO_VERSION
#define ZULMO_VERSION "0.1"
#endif
namespace zulmo {

QString versionText() {
  // The package's version, once: there is no separate build number on Linux.
  return QStringLiteral("Version %1").arg(QStringLiteral(ZULMO_VERSION));
}

AboutSettings::AboutSettings(ControllerBridge&, std::shared_ptr<const SettingsContext> context,
                             QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->addStretch();
  column->addWidget(new MascotDisc(96, 12, this), 0, Qt::AlignHCenter);
  auto* name = Style::label(QStringLiteral("Zulmo"), Style::Text::title);
  column->addWidget(name, 0, Qt::AlignHCenter);
  // One line each: centred labels do not wrap.
  auto* subtitle = Style::label(QStringLiteral("A local MCP server for the AI apps you use"),
                                Style::Text::callout, true);
  subtitle->setWordWrap(false);
  column->addWidget(subtitle, 0, Qt::AlignHCenter);
  auto* version = Style::label(versionText(), Style::Text::caption, true);
  version->setWordWrap(false);
  column->addWidget(version, 0, Qt::AlignHCenter);
  update_ = new QPushButton(QStringLiteral("Check for Updates…"), this);
  update_->setEnabled(static_cast<bool>(context_->checkForUpdates));
  connect(update_, &QPushButton::clicked, this, [this] {
    if (context_->checkForUpdates) context_->checkForUpdates();
  });
  column->addWidget(update_, 0, Qt::AlignHCenter);
  // No web address yet: a link to a domain nobody here holds could lead anywhere.
  auto* credit =
      Style::label(QStringLiteral("Made by the Zulmo developers"), Style::Text::caption, true);
  credit->setWordWrap(false);
  column->addWidget(credit, 0, Qt::AlignHCenter);
  column->addStretch();
}

}  // namespace zulmo
