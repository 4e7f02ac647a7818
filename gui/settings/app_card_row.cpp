/*
 * One AI app's row in the Connections pane: a status line, Add or Update, Remove, plus a folder
 * button for Claude Desktop and a command row with Copy and Run for command-kind apps. refresh
 * reads AppSetup::status against the snapshot's endpoint and token and sets the text and each
 * button's visibility and enabled state; it runs at construction, on a bridge change of token,
 * port, isRunning or -1, and after every change. Claude Desktop's Add runs on the GUI thread
 * through ClaudeDesktopSetup; every other add or remove goes through perform, which sets busy_,
 * runs the change on a detached thread and posts the outcome back to the GUI thread.
 */
#include "gui/settings/app_card_row.h"

#include <thread>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/settings/claude_desktop_setup.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"

namespace zulmo {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AppCardRow::AppCardRow(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                       const AppTarget& app, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->addWidget(Style::symbolLabel(fromStd(app_.icon), fromStd(app_.name), Style::Text::callout,
                                    palette().color(QPalette::WindowText)));
  top->addStretch();
  // Only Claude Desktop gets a folder button; a chosen folder re-reads the status, a cancelled
  // dialog changes nothing.
  if (app_.id == "claude-desktop") {
    // Another folder is an option, not the first step.
    folder_ = new QPushButton(QStringLiteral("Choose Folder…"), this);
    folder_->setFont(Style::font(Style::Text::caption));
    connect(folder_, &QPushButton::clicked, this, [this] {
      if (ClaudeDesktopSetup::chooseFolder(window(), *context_)) refresh();
    });
    top->addWidget(folder_);
  }
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setFont(Style::font(Style::Text::caption));
  connect(remove_, &QPushButton::clicked, this, &AppCardRow::removeZulmo);
  top->addWidget(remove_);
  add_ = new QPushButton(QStringLiteral("Add"), this);
  add_->setFont(Style::font(Style::Text::caption));
  connect(add_, &QPushButton::clicked, this, &AppCardRow::add);
  top->addWidget(add_);
  column->addLayout(top);
  state_ = Style::label({}, Style::Text::caption, true);
  column->addWidget(state_);
  // Only command-kind apps get the command preview with Copy and Run; for others command_ and run_
  // stay null, which commandText and refresh test.
  if (app_.kind == AppTarget::Kind::command) {
    // Its own command, to paste into a terminal, or to run from here.
    auto* commandRow = new QHBoxLayout;
    command_ = new QLabel(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
    command_->setFont(font);
    command_->setWordWrap(true);
    command_->setTextFormat(Qt::PlainText);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command_->setObjectName(QStringLiteral("preview"));
    // The style sheet selects the label by its object name "preview".
    command_->setStyleSheet(QStringLiteral(
        "QLabel#preview { background: palette(alternate-base); border-radius: 6px; padding: "
        "6px; }"));
    Style::setColor(command_, Style::secondary());
    commandRow->addWidget(command_, 1);
    // The copy button calls commandText when clicked, so it copies the command for the endpoint
    // current at that moment.
    copy_ = new CopyButton(
        QStringLiteral("Copy %1 command").arg(fromStd(app_.name)), [this] { return commandText(); },
        this);
    commandRow->addWidget(copy_, 0, Qt::AlignTop);
    run_ = new QPushButton(QStringLiteral("Run"), this);
    run_->setFont(Style::font(Style::Text::caption));
    // Run goes through the same add as the Add button, which for any app but Claude Desktop runs
    // AppSetup::add in perform.
    connect(run_, &QPushButton::clicked, this, &AppCardRow::add);
    commandRow->addWidget(run_, 0, Qt::AlignTop);
    column->addLayout(commandRow);
  }
  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    if (field == -1 || field == static_cast<int>(ServerController::Field::token) ||
        field == static_cast<int>(ServerController::Field::port) ||
        field == static_cast<int>(ServerController::Field::isRunning)) {
      refresh();
    }
  });
  refresh();
}

QString AppCardRow::commandText() const {
  if (command_ == nullptr) return {};
  const auto env = context_->appEnvironment();
  // Built from the app environment and the snapshot's endpoint at each call; empty for an app with
  // no command row.
  return fromStd(AppSetup::shellLine(AppSetup::addCommand(app_, env, bridge_.snapshot().endpoint)));
}

QString AppCardRow::statusText() const { return state_->text(); }

void AppCardRow::refresh() {
  const auto& s = bridge_.snapshot();
  // Kept in status_ so the status() accessor and the button states below agree with the text
  // shown.
  status_ = AppSetup::status(app_, context_->appEnvironment(), s.endpoint, s.token);
  QString text;
  switch (status_.state) {
    case AppState::notInstalled:
      text = QStringLiteral("Not installed on this computer.");
      break;
    case AppState::installed:
      text =
          status_.problem ? fromStd(*status_.problem) : QStringLiteral("Installed, without Zulmo.");
      break;
    case AppState::outdated:
      // An outdated entry with no url reads "(no address)".
      text = QStringLiteral("Zulmo is in it with an old key or address (%1).")
                 .arg(fromStd(status_.url.value_or("no address")));
      break;
    case AppState::current:
      text = QStringLiteral("Zulmo is set up at %1.").arg(fromStd(status_.url.value_or("")));
      break;
  }
  // The warning about the readable file is added only when Zulmo's entry is in that file.
  if (status_.hasZulmo() && status_.readableByOthers) {
    text += QStringLiteral(" Other users of this computer can read its file, and your key in it.");
  }
  state_->setText(text);
  add_->setText(status_.hasZulmo() ? QStringLiteral("Update") : QStringLiteral("Add"));
  add_->setVisible(app_.kind != AppTarget::Kind::command);
  // Add stays off while a change runs, when the entry is already current, and when the status
  // reports a problem; it is never shown for command-kind apps, whose Run takes its place.
  add_->setEnabled(!busy_ && status_.state != AppState::current && !status_.problem);
  remove_->setVisible(status_.hasZulmo());
  remove_->setEnabled(!busy_);
  if (run_ != nullptr) {
    run_->setEnabled(!busy_ && status_.state != AppState::current);
    // Rewritten at every refresh because the endpoint it is built from can change.
    command_->setText(commandText());
  }
}

// Claude Desktop is handled synchronously with its own alerts and never sets busy_; it still
// refreshes and emits finished like perform does.
void AppCardRow::add() {
  const auto s = bridge_.snapshot();
  if (app_.id == "claude-desktop") {
    ClaudeDesktopSetup::addZulmo(window(), *context_, s.endpoint, s.token);
    refresh();
    emit finished();
    return;
  }
  const auto env = context_->appEnvironment();
  const auto runner = context_->runApp;
  // The environment, url, key and runner are captured by value for the worker thread; the
  // AppTarget is captured by address, so it has to outlive the change.
  perform([app = &app_, env, url = s.endpoint, key = s.token,
           runner] { return AppSetup::add(*app, env, url, key, runner); },
          QStringLiteral("Could not set up %1").arg(fromStd(app_.name)));
}

void AppCardRow::removeZulmo() {
  // Nothing is removed unless the user confirms; a cancel returns with no refresh and no finished.
  if (!context_->prompts.confirm(
          window(), QStringLiteral("Take Zulmo out of %1?").arg(fromStd(app_.name)),
          QStringLiteral("%1 will no longer reach this computer. Zulmo saves a copy of the file "
                         "first.")
              .arg(fromStd(app_.name)),
          QStringLiteral("Remove"))) {
    return;
  }
  const auto env = context_->appEnvironment();
  const auto runner = context_->runApp;
  perform([app = &app_, env, runner] { return AppSetup::remove(*app, env, runner); },
          QStringLiteral("Could not take Zulmo out of %1").arg(fromStd(app_.name)));
}

// busy_ is set and refresh runs before the thread starts, so Add, Remove and Run are disabled
// while the change runs.
void AppCardRow::perform(std::function<AppSetupOutcome()> change, const QString& failureTitle) {
  busy_ = true;
  refresh();
  std::thread([change = std::move(change), self = QPointer<AppCardRow>(this), failureTitle] {
    auto outcome = change();
    // Posted with a queued call to qApp, so the lambda runs on the GUI thread; the QPointer is
    // checked there and skips everything when the row was destroyed meanwhile.
    QMetaObject::invokeMethod(
        qApp,
        [self, outcome = std::move(outcome), failureTitle] {
          if (!self) return;
          self->busy_ = false;
          const auto text = QString::fromStdString(outcome.text);
          if (outcome.ok) {
            // On success the first line is the alert's title and the rest its text:
            // "Added\nRestart the app" gives "Added" and "Restart the app"; with no newline split
            // is -1, so the whole text is the title and the detail is empty.
            const auto split = text.indexOf('\n');
            self->context_->prompts.inform(self->window(), text.left(split),
                                           split < 0 ? QString() : text.mid(split + 1));
          } else {
            self->context_->prompts.inform(self->window(), failureTitle, text);
          }
          self->refresh();
          emit self->finished();
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace zulmo
