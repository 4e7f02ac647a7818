/*
 * Runs the first-launch welcome: an intro text, a Reminders permission card, a login-at-start
 * switch and one finishing button. Both the card and the window read the Reminders permission from
 * the bridge's snapshot and rebuild their visible state in their own update() on every bridge
 * change. The window also redoes its state when tray availability changes. The buttons only send
 * actions through the bridge and wait for the next change. finish() may register a login item,
 * then stores didOnboard, closes, and opens the settings window when no tray is shown.
 */
#include "gui/settings/welcome_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "app/login_item.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/mascot_disc.h"
#include "gui/kit/settings_opener.h"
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
  // All three controls are added once. update() picks which are visible, so the row keeps one
  // layout for both states.
  allow_ = new QPushButton(QStringLiteral("Allow"));
  row->addWidget(allow_);
  granted_ = Style::symbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Granted"),
                                Style::Text::body, Style::green());
  row->addWidget(granted_);
  revoke_ = new QPushButton(QStringLiteral("Don't Allow Apps"));
  row->addWidget(revoke_);
  connect(allow_, &QPushButton::clicked, this, [this] {
    // Only a request is sent here. The card changes when the controller reports the new permission
    // through the changed signal.
    bridge_.act({"face", "request-access", "reminders"});
  });
  connect(revoke_, &QPushButton::clicked, this, [this] {
    // Stores the permission as denied, so update() shows "Allow" again.
    bridge_.act(
        {"face", "permission", "reminders", std::string(toString(PermissionState::denied))});
  });
  // Calls the card's own update(), which re-reads the permission, not QWidget's repaint request.
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

void RemindersCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Midlight), 1));
  p.setBrush(palette().color(QPalette::Base));
  // The half-pixel inset keeps the 1-pixel border on pixel centres inside the widget, so no edge
  // is clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void RemindersCard::update() {
  const auto state = bridge_.snapshot().permission("reminders");
  // Allow until granted (also after a "Don't Allow"), then a way to take it back.
  const bool granted = state == PermissionState::granted;
  granted_->setVisible(granted);
  revoke_->setVisible(granted);
  allow_->setVisible(!granted);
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
  // With a fixed-size constraint the window takes the layout's size hint and cannot be resized by
  // the user.
  column->setSizeConstraint(QLayout::SetFixedSize);

  column->addWidget(new MascotDisc(96, 18, this), 0, Qt::AlignHCenter);
  auto* title = Style::label(QStringLiteral("Welcome to Zulmo"), Style::Text::largeTitle);
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignHCenter);
  title->setFixedWidth(kContentWidth);
  column->addWidget(title, 0, Qt::AlignHCenter);
  text_ = Style::label({}, Style::Text::body);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignHCenter);
  text_->setFixedWidth(420);
  column->addWidget(text_, 0, Qt::AlignHCenter);

  card_ = new RemindersCard(bridge_, context_, this);
  card_->setFixedWidth(420);
  column->addWidget(card_, 0, Qt::AlignHCenter);

  // On with "Get Started", off with "Skip for Now", until the person sets it; the system's
  // login-item state is not read here. Where the user service starts Zulmo at login there is
  // nothing to choose.
  login_ = new QCheckBox(QStringLiteral("Open Zulmo when I log in"), this);
  // Only a starting value: update() at the end of the constructor sets it from the permission
  // unless the person has clicked it.
  login_->setChecked(true);
  login_->setFixedWidth(420);
  // Hidden when the service starts Zulmo at login; finish() then skips registration whatever the
  // box says.
  login_->setVisible(!serviceStartsAtLogin());
  column->addWidget(login_, 0, Qt::AlignHCenter);
  // clicked fires only on user interaction, not on update()'s setChecked(), so only a real choice
  // stops the switch from following the permission.
  connect(login_, &QCheckBox::clicked, this, [this] { loginChosen_ = true; });
  loginError_ = Style::label({}, Style::Text::caption);
  Style::setColor(loginError_, Style::red());
  loginError_->setFixedWidth(420);
  // Kept hidden so loginError() returns an empty string until a registration fails.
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

  // Hidden buttons are left out of focus, so the chain works whether the card shows Allow or the
  // revoke button.
  setTabOrder(card_->allowButton(), card_->revokeButton());
  setTabOrder(card_->revokeButton(), login_);
  setTabOrder(login_, finish_);
  auto* closeKeys = new QShortcut(QKeySequence::Close, this);
  connect(closeKeys, &QShortcut::activated, this, &QWidget::close);

  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  // A change in tray availability swaps the intro text between its tray and no-tray wording.
  connect(&AppShell::instance(), &AppShell::trayAvailableChanged, this, [this] { update(); });
  update();
}

bool WelcomeWindow::serviceStartsAtLogin() const {
  // The hook may be unset; an empty function counts as "does not start at login".
  return context_->serviceStartsAtLogin && context_->serviceStartsAtLogin();
}

void WelcomeWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The card and the button show the permission as it is now, also when opened again.
  if (!event->spontaneous()) {
    bridge_.act({"face", "refresh", "permissions"});
  }
}

bool WelcomeWindow::mustShowAtLaunch(const Settings& settings) {
  return !settings.get(AppSettings::didOnboard);
}

WelcomeWindow* WelcomeWindow::open(ControllerBridge& bridge,
                                   std::shared_ptr<const SettingsContext> context) {
  // The QPointer becomes null once the window deletes itself on close, so the next call builds a
  // fresh one. While one exists, the passed context is not used.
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
    // click() emits clicked, so Return runs finish() through the same connection as a mouse press.
    finish_->click();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

QString WelcomeWindow::loginError() const {
  return loginError_->isHidden() ? QString() : loginError_->text();
}

void WelcomeWindow::finish() {
  if (login_->isChecked() && !serviceStartsAtLogin()) {
    // Turned off, the switch leaves the login item as it is: nothing is unregistered.
    std::optional<std::string> failure = std::string("Zulmo cannot set up a login item here.");
    if (context_->loginItem) failure = context_->loginItem->enable();
    if (failure) {
      loginError_->setText(QString::fromStdString(*failure));
      loginError_->show();
      // The window stays open and didOnboard is not stored, so the person can untick the switch
      // and press the button again.
      return;
    }
  }
  // The result of storing didOnboard goes to reportUnsaved. The window closes whether or not the
  // value was saved.
  context_->reportUnsaved(this, context_->settings->set(AppSettings::didOnboard, true));
  close();
  // Without a tray nothing of Zulmo would be left on screen: the settings window takes over.
  if (!AppShell::instance().trayShown()) SettingsOpener::show();
}

bool WelcomeWindow::granted() const {
  return bridge_.snapshot().permission("reminders") == PermissionState::granted;
}

void WelcomeWindow::update() {
  // Granted: "Get Started"; otherwise "Skip for Now".
  finish_->setText(granted() ? QStringLiteral("Get Started") : QStringLiteral("Skip for Now"));
  // Until the person sets it, the switch shows what the button will do: a skip opens nothing at
  // login.
  if (!loginChosen_) login_->setChecked(granted());
  // No promise of a tray on a desktop without one.
  text_->setText(
      AppShell::instance().trayAvailable()
          ? QStringLiteral("Zulmo is a small helper that lives in your tray. It lets a helper you "
                           "already use, like Claude or ChatGPT, do little jobs on this computer "
                           "for you. Even when you are away.\n\nNothing happens unless you allow "
                           "it. You pick what Zulmo can touch, and you can stop it any time from "
                           "the tray.")
          : QStringLiteral("Zulmo is a small helper that keeps running on this computer. It lets "
                           "a helper you already use, like Claude or ChatGPT, do little jobs on "
                           "this computer for you. Even when you are away.\n\nNothing happens "
                           "unless you allow it. You pick what Zulmo can touch, and you can stop "
                           "it any time: open Zulmo from your app menu."));
}

}  // namespace zulmo
