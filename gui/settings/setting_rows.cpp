/*
 * Builds the two setting rows and the helpers that add them to an integration page.
 * FolderSettingRow shows a path setting as it is in force, writes a folder picked through the
 * context's prompt at once, and opens the folder after creating it, with failures in a red
 * caption. LocalModelRow takes an address when editing ends, refuses one LoopbackURL rejects while
 * keeping the typed text, and asks its Probe whether a server answers. Each question is numbered
 * so only the newest answer shows. Save failures other than a refused path go through
 * SettingsContext::reportUnsaved.
 */
#include "gui/settings/setting_rows.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/elided_label.h"
#include "gui/kit/style.h"
#include "gui/settings/form.h"
#include "gui/settings/integration.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"
#include "mcpkit/integrations/intelligence/loopback_url.h"
#include "mcpkit/integrations/intelligence/openai_chat_model.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Starts hidden, so a row shows no error until one happens.
QLabel* redCaption() {
  auto* label = Style::label({}, Style::Text::caption, true);
  Style::setColor(label, Style::red());
  label->hide();
  return label;
}

}  // namespace

// --- FolderSettingRow

bool FolderSettingRow::openInFileManager(const QUrl& url) { return QDesktopServices::openUrl(url); }

// key_ is a reference member, so the SettingKey passed in has to outlive the row.
FolderSettingRow::FolderSettingRow(std::shared_ptr<const SettingsContext> context,
                                   const SettingKey<std::filesystem::path>& key, QString what,
                                   Open open, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      key_(key),
      what_(std::move(what)),
      openURL_(std::move(open)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  line->addWidget(Style::label(QStringLiteral("Folder"), Style::Text::body));
  path_ = new ElidedLabel(this);
  path_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  path_->setAccessibleName(QStringLiteral("Folder"));
  line->addWidget(path_, 1);
  column->addLayout(line);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  choose_ = new QPushButton(QStringLiteral("Choose…"), this);
  choose_->setAccessibleName(QStringLiteral("Choose the folder"));
  open_ = new QPushButton(QStringLiteral("Open Folder"), this);
  buttons->addWidget(choose_);
  buttons->addWidget(open_);
  column->addLayout(buttons);
  problem_ = redCaption();
  column->addWidget(problem_);

  connect(choose_, &QPushButton::clicked, this, &FolderSettingRow::chooseFolder);
  connect(open_, &QPushButton::clicked, this, &FolderSettingRow::openFolder);
  // Fills the path label from the setting before the row is first shown.
  refresh();
}

// Read from Settings on every call, so the label and the dialog's start follow what Settings
// holds.
std::filesystem::path FolderSettingRow::folder() const { return context_->settings->get(key_); }

QString FolderSettingRow::shownFolder() const { return path_->text(); }

QString FolderSettingRow::problem() const {
  // Empty while the caption is hidden, so a caller can test for a shown problem by emptiness
  // alone.
  return problem_->isHidden() ? QString() : problem_->text();
}

void FolderSettingRow::refresh() {
  path_->setText(fromPath(folder()));
  path_->setToolTip(path_->text());
}

void FolderSettingRow::showProblem(const QString& text) {
  problem_->setText(text);
  // An empty text hides the caption, which is how a success clears an earlier failure.
  problem_->setVisible(!text.isEmpty());
}

void FolderSettingRow::chooseFolder() {
  // The prompt opens over this window at the folder in force; nullopt means the user cancelled and
  // nothing changes.
  const auto chosen = context_->prompts.chooseFolder(window(), what_, folder());
  if (!chosen) return;
  const auto error = context_->settings->set(key_, *chosen);
  // invalid_argument is answered in the caption as a path that is not full, and the label keeps
  // the old folder since refresh is skipped; any other error goes to reportUnsaved as a dialog.
  if (error == std::errc::invalid_argument) {
    showProblem(QStringLiteral("Zulmo needs a full path for this folder."));
    return;
  }
  showProblem({});
  // reportUnsaved does nothing for an empty error_code, so a successful save goes straight on to
  // refresh.
  context_->reportUnsaved(this, error);
  refresh();
}

void FolderSettingRow::openFolder() {
  // A folder nothing was written to yet is made, so that there is something to open.
  const auto path = folder();
  std::error_code error;
  // This overload reports failure through error instead of throwing; a folder that already exists
  // is not an error.
  std::filesystem::create_directories(path, error);
  // The opener is called only once the folder exists. Either failure shows in the caption: the
  // system's message follows a colon when creating failed, and a plain full stop ends it when only
  // opening did.
  if (error || !openURL_(QUrl::fromLocalFile(fromPath(path)))) {
    showProblem(QStringLiteral("Zulmo could not open %1%2")
                    .arg(fromPath(path),
                         error ? QStringLiteral(": ") + QString::fromStdString(error.message())
                               : QStringLiteral(".")));
    return;
  }
  showProblem({});
}

// --- LocalModelRow

QString localModelStatus(ModelAvailability availability, const QString& address) {
  // deviceNotEligible and other fall through to the text saying nothing answers, which also ends
  // the function for any value not listed.
  switch (availability) {
    case ModelAvailability::available:
      return QStringLiteral("The model server at %1 answers.").arg(address);
    case ModelAvailability::notEnabled:
      return QStringLiteral("No model server is set up yet.");
    case ModelAvailability::modelNotReady:
      return QStringLiteral("The model server at %1 is still loading its model.").arg(address);
    case ModelAvailability::deviceNotEligible:
    case ModelAvailability::other:
      break;
  }
  return QStringLiteral(
             "Nothing answers at %1 right now. Start the model server, then check "
             "again.")
      .arg(address);
}

LocalModelRow::Probe LocalModelRow::standardProbe(ControllerBridge& bridge,
                                                  std::shared_ptr<const SettingsContext> context) {
  // The provider's own check, over the same settings: the address in force at this moment.
  auto settings = context->settings;
  auto model = std::make_shared<OpenAIChatModel>(
      [settings] { return settings->get(AppleIntelligenceProvider::modelURLKey); },
      [settings] { return settings->get(AppleIntelligenceProvider::modelNameKey); });
  // bridge is captured by reference, so it has to outlive every call of the probe and the work
  // each call starts.
  return [&bridge, model](std::function<void(ModelAvailability)> done) {
    // Shared by the coroutine and the completion callback; it starts as other, which is what done
    // receives if the task never assigns it.
    auto result = std::make_shared<ModelAvailability>(ModelAvailability::other);
    bridge.work([model, result]() -> Task<void> { *result = co_await model->availability(); },
                [done = std::move(done), result] { done(*result); });
  };
}

LocalModelRow::LocalModelRow(std::shared_ptr<const SettingsContext> context, Probe probe,
                             QWidget* parent)
    : QWidget(parent), context_(std::move(context)), probe_(std::move(probe)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* line = new QHBoxLayout;
  auto* name = Style::label(QStringLiteral("Model server"), Style::Text::body);
  name->setWordWrap(false);
  line->addWidget(name);
  address_ = new QLineEdit(this);
  address_->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080"));
  address_->setAccessibleName(QStringLiteral("Model server address"));
  address_->setClearButtonEnabled(true);
  // The field starts from the stored address; later edits reach the setting only through take.
  address_->setText(
      QString::fromStdString(context_->settings->get(AppleIntelligenceProvider::modelURLKey)));
  name->setBuddy(address_);
  line->addWidget(address_, 1);
  auto* again = new QPushButton(QStringLiteral("Check Again"), this);
  line->addWidget(again);
  column->addLayout(line);
  refusal_ = redCaption();
  column->addWidget(refusal_);
  status_ = Style::label({}, Style::Text::caption, true);
  column->addWidget(status_);
  column->addWidget(Style::label(
      QStringLiteral("Works with a chat server that speaks the OpenAI API on this computer, "
                     "such as llama.cpp's llama-server (http://127.0.0.1:8080) or Ollama "
                     "(http://127.0.0.1:11434). Only an address on this computer is taken "
                     "(localhost, 127.0.0.1 or [::1]), so your questions never leave it."),
      Style::Text::caption, true));

  // editingFinished fires on Return and on losing focus, so leaving the field commits the address.
  connect(address_, &QLineEdit::editingFinished, this, &LocalModelRow::take);
  connect(again, &QPushButton::clicked, this, &LocalModelRow::check);
}

QString LocalModelRow::refusal() const {
  return refusal_->isHidden() ? QString() : refusal_->text();
}

QString LocalModelRow::status() const { return status_->text(); }

void LocalModelRow::take() {
  const std::string text = address_->text().trimmed().toStdString();
  std::string why;
  // An empty address skips the loopback check and is stored as is; check then reports notEnabled
  // without asking any server.
  if (!text.empty() && !LoopbackURL::parse(text, &why)) {
    // Kept as typed, so it can be mended; the setting keeps the address in force.
    refusal_->setText(
        QStringLiteral("Zulmo does not use that address: %1.").arg(QString::fromStdString(why)));
    refusal_->show();
    return;
  }
  refusal_->hide();
  // An unchanged address neither writes the settings nor asks again, which also absorbs a repeated
  // editingFinished for the same text.
  if (text == context_->settings->get(AppleIntelligenceProvider::modelURLKey)) return;
  context_->reportUnsaved(this,
                          context_->settings->set(AppleIntelligenceProvider::modelURLKey, text));
  check();
}

void LocalModelRow::check() {
  // Without a probe the row never asks and the status text stays as it was.
  if (!probe_) return;
  // Each call takes a new round; a reply for round 1 that arrives after round 2 has started is
  // dropped by the check inside the callback.
  const int round = ++checks_;
  const auto address =
      QString::fromStdString(context_->settings->get(AppleIntelligenceProvider::modelURLKey));
  status_->setText(address.isEmpty() ? localModelStatus(ModelAvailability::notEnabled, address)
                                     : QStringLiteral("Asking %1…").arg(address));
  // The placeholder colour marks a pending or negative answer; only available turns it green.
  Style::setColor(status_, palette().color(QPalette::PlaceholderText));
  if (address.isEmpty()) return;
  // QPointer lets the reply see that the row was destroyed while the probe was running.
  QPointer<LocalModelRow> self(this);
  probe_([self, round, address](ModelAvailability availability) {
    // Only the newest question's answer counts.
    if (!self || round != self->checks_) return;
    self->status_->setText(localModelStatus(availability, address));
    Style::setColor(self->status_, availability == ModelAvailability::available
                                       ? Style::green()
                                       : self->palette().color(QPalette::PlaceholderText));
  });
}

void LocalModelRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a show the application asked for starts a check; a spontaneous one sent by the window
  // system does not.
  if (!event->spontaneous()) check();
}

// --- Sections

void addFolderSection(IntegrationPage& page, const SettingKey<std::filesystem::path>& key,
                      const QString& what, const QString& footer) {
  auto* section = page.form.addSection(QStringLiteral("Folder"));
  section->addRow(new FolderSettingRow(page.context, key, what));
  section->setFooter(footer);
}

void addLocalModelSection(IntegrationPage& page) {
  auto* section = page.form.addSection(QStringLiteral("Model server"));
  section->addRow(
      new LocalModelRow(page.context, LocalModelRow::standardProbe(page.bridge, page.context)));
}

}  // namespace zulmo
