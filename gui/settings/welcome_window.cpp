#include "gui/settings/welcome_window.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "app/login_item.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/mascot_disc.h"
#include "gui/kit/symbols.h"
#include "gui/settings/form.h"
#include "gui/settings/integration.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

// --- RemindersCard

RemindersCard::RemindersCard(ControllerBridge& bridge,
                             std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  setMaximumWidth(420);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  auto* symbol = new QLabel;
  symbol->setPixmap(Symbols::glyph("checklist", Style::secondary(), 22));
  row->addWidget(symbol);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = Style::label(QStringLiteral("Reminders"), Style::Text::callout);
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::Medium);
  title->setFont(titleFont);
  texts->addWidget(title);
  texts->addWidget(
      Style::label(QStringLiteral("So you can say “add milk to my groceries list” from anywhere."),
                   Style::Text::caption, true));
  row->addLayout(texts, 1);
  allow_ = new QPushButton(QStringLiteral("Allow"));
  row->addWidget(allow_);
  granted_ = Style::symbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Granted"),
                                Style::Text::body, Style::green());
  row->addWidget(granted_);
  link_ = new QLabel(QStringLiteral("<a href=\"#\">Open Folder</a>"));
  link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  row->addWidget(link_);
  connect(allow_, &QPushButton::clicked, this,
          [this] { bridge_.run([](ServerController& c) { return c.requestRemindersAccess(); }); });
  connect(link_, &QLabel::linkActivated, this, [this] {
    const auto& reminders = Integration::all().front();
    if (reminders.privacySettings) {
      QDesktopServices::openUrl(reminders.privacySettings(*context_->settings));
    }
  });
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

void RemindersCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Midlight), 1));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void RemindersCard::update() {
  const auto state = bridge_.snapshot().permission("reminders");
  link_->setVisible(state == PermissionState::denied);
  granted_->setVisible(state == PermissionState::granted);
  allow_->setVisible(state == PermissionState::notRequested ||
                     state == PermissionState::notApplicable);
}

// --- WelcomeWindow

namespace {
constexpr int kContentWidth = 520;
}  // namespace

WelcomeWindow::WelcomeWindow(ControllerBridge& bridge,
                             std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  setWindowTitle(QStringLiteral("Welcome to Zulmo"));
  setObjectName(QStringLiteral("onboarding"));
  // The content is 520 wide with 40 on every side; the layout's fixed size makes the window.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(20);
  column->setSizeConstraint(QLayout::SetFixedSize);

  column->addWidget(new MascotDisc(96, 18, this), 0, Qt::AlignHCenter);
  auto* title = Style::label(QStringLiteral("Welcome to Zulmo"), Style::Text::largeTitle);
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignHCenter);
  title->setFixedWidth(kContentWidth);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* text = Style::label(
      QStringLiteral(
          "Zulmo is a small helper that lives in your tray. It lets a helper you "
          "already use, like Claude or ChatGPT, do little jobs on this computer for you. "
          "Even when you are away.\n\nNothing happens unless you allow it. You pick "
          "what Zulmo can touch, and you can stop it any time from the tray."),
      Style::Text::body);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  text->setFixedWidth(420);
  column->addWidget(text, 0, Qt::AlignHCenter);

  card_ = new RemindersCard(bridge_, context_, this);
  card_->setFixedWidth(420);
  column->addWidget(card_, 0, Qt::AlignHCenter);

  // Always on when the window is built; the system's login-item state is not read here.
  login_ = new QCheckBox(QStringLiteral("Open Zulmo when I log in"), this);
  login_->setChecked(true);
  login_->setFixedWidth(420);
  column->addWidget(login_, 0, Qt::AlignHCenter);
  loginError_ = Style::label({}, Style::Text::caption);
  Style::setColor(loginError_, Style::red());
  loginError_->setFixedWidth(420);
  loginError_->hide();
  column->addWidget(loginError_, 0, Qt::AlignHCenter);

  finish_ = new QPushButton(this);
  finish_->setDefault(true);
  finish_->setAutoDefault(true);
  finish_->setMinimumHeight(32);
  QFont finishFont = finish_->font();
  finishFont.setPointSizeF(finishFont.pointSizeF() * 1.1);
  finish_->setFont(finishFont);
  column->addWidget(finish_, 0, Qt::AlignHCenter);
  connect(finish_, &QPushButton::clicked, this, &WelcomeWindow::finish);

  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

void WelcomeWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The card and the button show the permission as it is now, also when opened again.
  if (!event->spontaneous()) {
    bridge_.run([](ServerController& c) { return c.refreshPermissions(); });
  }
}

bool WelcomeWindow::mustShowAtLaunch(const Settings& settings) {
  return !settings.get(AppSettings::didOnboard);
}

WelcomeWindow* WelcomeWindow::open(ControllerBridge& bridge,
                                   std::shared_ptr<const SettingsContext> context) {
  static QPointer<WelcomeWindow> shown;
  if (!shown) {
    shown = new WelcomeWindow(bridge, std::move(context));
    shown->setAttribute(Qt::WA_DeleteOnClose);
  }
  shown->show();
  shown->raise();
  shown->activateWindow();
  return shown;
}

void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
  // The finishing button is the window's default: Return presses it.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    finish_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

QString WelcomeWindow::loginError() const {
  return loginError_->isHidden() ? QString() : loginError_->text();
}

void WelcomeWindow::finish() {
  if (login_->isChecked()) {
    // Turned off, the switch leaves the login item as it is: nothing is unregistered.
    std::optional<std::string> failure = std::string("Zulmo cannot set up a login item here.");
    if (context_->loginItem) failure = context_->loginItem->enable();
    if (failure) {
      loginError_->setText(QString::fromStdString(*failure));
      loginError_->show();
      return;
    }
  }
  context_->reportUnsaved(this, context_->settings->set(AppSettings::didOnboard, true));
  close();
}

void WelcomeWindow::update() {
  finish_->setText(bridge_.snapshot().permission("reminders") == PermissionState::granted
                       ? QStringLiteral("Get Started")
                       : QStringLiteral("Skip for Now"));
}

}  // namespace zulmo
