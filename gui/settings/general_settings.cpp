/*
 * Builds the General pane as one untitled section of rows. update() rereads the ControllerBridge
 * snapshot and AppShell's tray state, and it runs on every bridge change, on every tray change and
 * once at the end of construction. Buttons and switches only send commands through bridge_.act or
 * bridge_.run, and the shown state follows later from the next snapshot. Switches that mirror the
 * snapshot are set under a QSignalBlocker. The consent-question rows are rebuilt only when the set
 * of open questions changes.
 */
#include "gui/settings/general_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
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
  // Starts empty; update() fills in the state text.
  state_ = Style::label({}, Style::Text::body, true);
  state_->setWordWrap(false);
  server->addWidget(state_);
  startStop_ = new QPushButton(this);
  server->addWidget(startStop_);
  section->addRow(server);
  // Reads isRunning at click time, so the label and the command can differ briefly until the next
  // snapshot arrives.
  connect(startStop_, &QPushButton::clicked, this, [this] {
    // Does not wait: the state row follows the controller.
    if (bridge_.snapshot().isRunning) {
      bridge_.act({"stop"});
    } else {
      bridge_.act({"start"});
    }
  });
  // Where the person looks, tray or not: why a start failed, a folder that cannot be written.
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
  noTray_ = Style::label(QStringLiteral("Zulmo keeps running without a tray icon. Open this window "
                                        "again from your app menu, or with zulmo settings."),
                         Style::Text::caption, true);
  section->addRow(noTray_);
  pause_ = new QCheckBox(QStringLiteral("Pause jobs from apps"), this);
  pause_->setToolTip(QStringLiteral("While paused, apps cannot do jobs on this computer."));
  section->addRow(pause_);
  // clicked fires only on user action, so update() setting the box from the snapshot sends no
  // command.
  connect(pause_, &QCheckBox::clicked, this,
          [this](bool on) { bridge_.act({on ? "pause" : "resume"}); });

  login_ = new QCheckBox(QStringLiteral("Open Zulmo when I log in"), this);
  section->addRow(login_);
  loginService_ = Style::label(
      QStringLiteral("The Zulmo service (systemctl --user enable zulmo) starts Zulmo at login."),
      Style::Text::caption, true);
  section->addRow(loginService_);
  // Must come after loginService_ exists, because showLoginItem sets that note's visibility.
  showLoginItem();
  loginError_ = Style::label({}, Style::Text::caption);
  Style::setColor(loginError_, Style::red());
  loginError_->hide();
  section->addRow(loginError_);
  // Uses clicked rather than toggled, so the revert in setLaunchAtLogin and the sync in
  // showLoginItem do not call back into it.
  connect(login_, &QCheckBox::clicked, this, &GeneralSettings::setLaunchAtLogin);

  notify_ = new QCheckBox(QStringLiteral("Tell me when a new app connects"), this);
  section->addRow(notify_);
  connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.act({"face", "set", "notifyOnNewClient", on ? "on" : "off"});
  });

  menuBar_ = new QCheckBox(QStringLiteral("Show Zulmo in the tray"), this);
  // The box is set before the toggled connection is made, so the stored value is not written back
  // at startup.
  menuBar_->setChecked(context_->settings->get(AppSettings::showInMenuBar));
  section->addRow(menuBar_);
  menuBarHidden_ = Style::label({}, Style::Text::caption, true);
  section->addRow(menuBarHidden_);
  connect(menuBar_, &QCheckBox::toggled, this, [this](bool on) {
    // The result of the save goes to reportUnsaved; update() then refreshes the tray note for the
    // new choice.
    context_->reportUnsaved(this, context_->settings->set(AppSettings::showInMenuBar, on));
    update();
  });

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
  // Tray state comes from AppShell, not from the controller, so its two signals also drive
  // update().
  connect(&AppShell::instance(), &AppShell::trayShownChanged, this, [this] { update(); });
  connect(&AppShell::instance(), &AppShell::trayAvailableChanged, this, [this] { update(); });

  addStretch();
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

QString GeneralSettings::loginError() const {
  // A hidden label keeps its old text, so the text is returned only while the label shows.
  return loginError_->isHidden() ? QString() : loginError_->text();
}

void GeneralSettings::showLoginItem() {
  // The callable is tested before it is called, so an empty one counts as no service.
  const bool service = context_->serviceStartsAtLogin && context_->serviceStartsAtLogin();
  const QSignalBlocker blocker(login_);
  login_->setChecked(service || (context_->loginItem && context_->loginItem->isEnabled()));
  // While the service starts Zulmo, the switch shows as on and cannot be changed here.
  login_->setEnabled(!service);
  loginService_->setVisible(service);
}

void GeneralSettings::showEvent(QShowEvent* event) {
  FormPage::showEvent(event);
  // The service may have been enabled or disabled meanwhile.
  showLoginItem();
}

void GeneralSettings::setLaunchAtLogin(bool on) {
  // Starts as a failure, so with no login item every click reverts the switch and shows this
  // message. enable and disable return nothing on success.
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
  // Only integrations that were asked for and whose permission is still notRequested count.
  // Granting or denying drops the question on the next snapshot.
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
  // An unchanged list leaves the existing rows and their buttons in place; the rows are rebuilt
  // only when it differs.
  if (open == shownQuestions_) return;
  shownQuestions_ = open;
  while (auto* item = questionRows_->takeAt(0)) {
    // deleteLater defers each row's deletion to the event loop instead of destroying it at once.
    if (auto* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (const auto& [id, client] : open) {
    const auto integration = Integration::activeWithId(id);
    // Falls back to the raw id when no active integration has it.
    const QString what = integration ? integration->name : QString::fromStdString(id);
    // The row has no parent until addWidget places it in questions_.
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
    // Deny is added first, so Allow sits rightmost.
    line->addWidget(deny);
    line->addWidget(allow);
    questionRows_->addWidget(row);
    // The id is copied into the lambda, because `open` is a local that is gone by the time of the
    // click.
    connect(allow, &QPushButton::clicked, this, [this, id = id] {
      bridge_.run([id](ServerController& c) { return c.requestAccess(id); });
    });
    connect(deny, &QPushButton::clicked, this, [this, id = id] {
      bridge_.run([id](ServerController& c) -> Task<void> {
        // A failure to keep it for the next start is in lastError too.
        co_await c.setPermission(id, PermissionState::denied);
      });
    });
  }
  // With no open question, the container is hidden so it adds no empty space to the section.
  questions_->setVisible(!open.empty());
}

void GeneralSettings::update() {
  const auto& s = bridge_.snapshot();
  // displayText gives data and size, so the text is converted as UTF-8 with an explicit length.
  state_->setText(QString::fromUtf8(displayText(s.state).data(),
                                    static_cast<int>(displayText(s.state).size())));
  startStop_->setText(s.isRunning ? QStringLiteral("Stop") : QStringLiteral("Start"));
  const QSignalBlocker blocker(notify_);
  notify_->setChecked(s.notifyOnNewClient);

  folderProblem_->setText(s.folderProblem ? QString::fromStdString(*s.folderProblem) : QString());
  folderProblem_->setVisible(s.folderProblem.has_value());
  showQuestions(s);

  const auto& shell = AppShell::instance();
  // The pause switch and Quit show only while no tray icon is on screen; the same flag drives
  // noTray_.
  const bool noTray = !shell.trayShown();
  lastError_->setText(s.lastError ? QString::fromStdString(*s.lastError) : QString());
  lastError_->setVisible(s.lastError.has_value());
  noTray_->setVisible(noTray);
  const bool wanted = menuBar_->isChecked();
  menuBarHidden_->setText(
      !shell.trayAvailable()
          ? QStringLiteral("There is no tray on this desktop, so the icon cannot show; Zulmo "
                           "keeps running all the same.")
          : QStringLiteral("The tray icon is hidden. Open Zulmo from your app menu to bring it "
                           "back."));
  // For example, with the switch on and a tray available, the note hides. With the switch on and
  // no tray, it shows the no-tray text. With the switch off, it shows whichever text fits the
  // tray's availability.
  menuBarHidden_->setVisible(!wanted || !shell.trayAvailable());
  const QSignalBlocker pauseBlocker(pause_);
  pause_->setChecked(s.isPaused);
  pause_->setVisible(noTray);
  quit_->setVisible(noTray);
}

}  // namespace zulmo
