#include "gui/settings/general_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "app/login_item.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/settings/integration.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/welcome_window.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

GeneralSettings::GeneralSettings(ControllerBridge& bridge,
                                 std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : FormPage(parent), bridge_(bridge), context_(std::move(context)) {
  auto* section = addSection();

  auto* server = new QHBoxLayout;
  server->addWidget(Style::label(QStringLiteral("Zulmo server"), Style::Text::body));
  server->addStretch();
  state_ = Style::label({}, Style::Text::body, true);
  state_->setWordWrap(false);
  server->addWidget(state_);
  startStop_ = new QPushButton(this);
  server->addWidget(startStop_);
  section->addRow(server);
  connect(startStop_, &QPushButton::clicked, this, [this] {
    // Does not wait: the state row follows the controller.
    if (bridge_.snapshot().isRunning) {
      bridge_.run([](ServerController& c) { return c.stop(); });
    } else {
      bridge_.run([](ServerController& c) { return c.start(); });
    }
  });
  // Without a tray its panel is not there to say why a start failed.
  lastError_ = Style::label({}, Style::Text::caption, true);
  Style::setColor(lastError_, Style::red());
  lastError_->setAccessibleName(QStringLiteral("Last error"));
  section->addRow(lastError_);
  // Keys and the activity record are in the data folder: said here, not only in the log.
  folderProblem_ = Style::label({}, Style::Text::caption, true);
  folderProblem_->setWordWrap(true);
  Style::setColor(folderProblem_, Style::red());
  folderProblem_->setAccessibleName(QStringLiteral("Data folder"));
  section->addRow(folderProblem_);
  // An app's consent question, answered here where no notification can show its buttons (or
  // where it was missed).
  questions_ = new QWidget(this);
  questionRows_ = new QVBoxLayout(questions_);
  questionRows_->setContentsMargins(0, 0, 0, 0);
  section->addRow(questions_);
  pause_ = new QCheckBox(QStringLiteral("Pause jobs from apps"), this);
  pause_->setToolTip(QStringLiteral("While paused, apps cannot do jobs on this computer."));
  section->addRow(pause_);
  connect(pause_, &QCheckBox::clicked, this,
          [this](bool on) { bridge_.run([on](ServerController& c) { return c.setPaused(on); }); });

  login_ = new QCheckBox(QStringLiteral("Open Zulmo when I log in"), this);
  login_->setChecked(context_->loginItem && context_->loginItem->isEnabled());
  section->addRow(login_);
  loginError_ = Style::label({}, Style::Text::caption);
  Style::setColor(loginError_, Style::red());
  loginError_->hide();
  section->addRow(loginError_);
  connect(login_, &QCheckBox::clicked, this, &GeneralSettings::setLaunchAtLogin);

  notify_ = new QCheckBox(QStringLiteral("Tell me when a new app connects"), this);
  section->addRow(notify_);
  connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.run([on](ServerController& c) -> Task<void> {
      c.setNotifyOnNewClient(on);
      co_return;
    });
  });

  menuBar_ = new QCheckBox(QStringLiteral("Show Zulmo in the tray"), this);
  menuBar_->setChecked(context_->settings->get(AppSettings::showInMenuBar));
  section->addRow(menuBar_);
  menuBarHidden_ = Style::label(
      QStringLiteral("The tray icon is hidden. Open Zulmo from your app menu to bring it back."),
      Style::Text::caption, true);
  section->addRow(menuBarHidden_);
  connect(menuBar_, &QCheckBox::toggled, this, [this](bool on) {
    context_->reportUnsaved(this, context_->settings->set(AppSettings::showInMenuBar, on));
    menuBarHidden_->setVisible(!on);
  });
  menuBarHidden_->setVisible(!menuBar_->isChecked());

  welcome_ = new QPushButton(QStringLiteral("Show Welcome Guide Again"), this);
  auto* welcomeRow = new QHBoxLayout;
  welcomeRow->addWidget(welcome_);
  welcomeRow->addStretch();
  section->addRow(welcomeRow);
  connect(welcome_, &QPushButton::clicked, this,
          [this] { WelcomeWindow::open(bridge_, context_); });

  quit_ = new QPushButton(QStringLiteral("Quit Zulmo"), this);
  auto* quitRow = new QHBoxLayout;
  quitRow->addWidget(quit_);
  quitRow->addStretch();
  section->addRow(quitRow);
  connect(quit_, &QPushButton::clicked, this, [] { AppShell::instance().quit(); });
  connect(&AppShell::instance(), &AppShell::trayShownChanged, this, [this] { update(); });

  addStretch();
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

QString GeneralSettings::loginError() const {
  return loginError_->isHidden() ? QString() : loginError_->text();
}

void GeneralSettings::setLaunchAtLogin(bool on) {
  std::optional<std::string> failure = std::string("Zulmo cannot set up a login item here.");
  if (context_->loginItem)
    failure = on ? context_->loginItem->enable() : context_->loginItem->disable();
  if (failure) {
    // The switch goes back to where it was; the reason stays until the next success.
    const QSignalBlocker blocker(login_);
    login_->setChecked(!on);
    loginError_->setText(QString::fromStdString(*failure));
    loginError_->show();
  } else {
    loginError_->hide();
  }
}

namespace {

// The consent questions open now: integration id and the app that asked.
std::vector<std::pair<std::string, std::string>> openQuestions(const ControllerSnapshot& s) {
  std::vector<std::pair<std::string, std::string>> open;
  for (const auto& [id, integration] : s.integrations) {
    if (integration.askedBy && integration.permission == PermissionState::notRequested) {
      open.emplace_back(id, *integration.askedBy);
    }
  }
  return open;
}

}  // namespace

void GeneralSettings::showQuestions(const ControllerSnapshot& s) {
  auto open = openQuestions(s);
  if (open == shownQuestions_) return;
  shownQuestions_ = open;
  while (auto* item = questionRows_->takeAt(0)) {
    if (auto* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (const auto& [id, client] : open) {
    const auto integration = Integration::activeWithId(id);
    const QString what = integration ? integration->name : QString::fromStdString(id);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* text = Style::label(QStringLiteral("Allow apps to use your %1? %2 asked.")
                                  .arg(what, QString::fromStdString(client)),
                              Style::Text::body, true);
    text->setWordWrap(true);
    line->addWidget(text, 1);
    auto* allow = new QPushButton(QStringLiteral("Allow"));
    auto* deny = new QPushButton(QStringLiteral("Don't Allow"));
    line->addWidget(deny);
    line->addWidget(allow);
    questionRows_->addWidget(row);
    connect(allow, &QPushButton::clicked, this, [this, id = id] {
      bridge_.run([id](ServerController& c) { return c.requestAccess(id); });
    });
    connect(deny, &QPushButton::clicked, this, [this, id = id] {
      bridge_.run([id](ServerController& c) -> Task<void> {
        // A failure to keep it for the next start is in lastError too.
        c.setPermission(id, PermissionState::denied);
        co_return;
      });
    });
  }
  questions_->setVisible(!open.empty());
}

void GeneralSettings::update() {
  const auto& s = bridge_.snapshot();
  state_->setText(QString::fromUtf8(displayText(s.state).data(),
                                    static_cast<int>(displayText(s.state).size())));
  startStop_->setText(s.isRunning ? QStringLiteral("Stop") : QStringLiteral("Start"));
  const QSignalBlocker blocker(notify_);
  notify_->setChecked(s.notifyOnNewClient);

  folderProblem_->setText(s.folderProblem ? QString::fromStdString(*s.folderProblem) : QString());
  folderProblem_->setVisible(s.folderProblem.has_value());
  showQuestions(s);

  const bool noTray = !AppShell::instance().trayShown();
  lastError_->setText(s.lastError ? QString::fromStdString(*s.lastError) : QString());
  lastError_->setVisible(noTray && s.lastError.has_value());
  const QSignalBlocker pauseBlocker(pause_);
  pause_->setChecked(s.isPaused);
  pause_->setVisible(noTray);
  quit_->setVisible(noTray);
}

}  // namespace zulmo
