#include "gui/settings/integration_detail.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/kit/symbols.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "mcpkit/integrations/notes/notes_provider.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/system/system_controls_provider.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

std::string lower(const std::string& text) {
  return QLocale().toLower(fromStd(text)).toStdString();
}

// One choice per entry, after "Ask the app to choose" (stored as empty text); the stored value
// selected, or no choice at all when it is none of them.
void fillChoices(QComboBox* picker, const std::vector<std::string>& names,
                 const std::string& stored) {
  const QSignalBlocker blocker(picker);
  picker->clear();
  picker->addItem(QStringLiteral("Ask the app to choose"), QString());
  for (const auto& name : names) picker->addItem(fromStd(name), fromStd(name));
  picker->setCurrentIndex(picker->findData(fromStd(stored)));
}

// The modal pairing dialog; the key typed, or nothing when cancelled.
std::optional<QString> askForKey(QWidget* over, const QString& name) {
  QDialog dialog(over);
  dialog.setWindowTitle(QStringLiteral("Pair with %1?").arg(name));
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(Style::label(QStringLiteral("Pair with %1?").arg(name), Style::Text::headline));
  column->addWidget(Style::label(QStringLiteral("Paste %1's access key, from its Network tab in "
                                                "Zulmo. Only then can this computer control it.")
                                     .arg(name),
                                 Style::Text::callout));
  auto* field = new QLineEdit(&dialog);
  field->setPlaceholderText(QStringLiteral("Paste the access key"));
  field->setFixedSize(260, 24);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox(&dialog);
  auto* pair = buttons->addButton(QStringLiteral("Pair"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  pair->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

}  // namespace

NearbyMacRows nearbyMacRows(const std::vector<std::string>& paired,
                            const std::vector<std::string>& discovered) {
  NearbyMacRows rows{paired, {}};
  std::vector<std::string> pairedLower;
  pairedLower.reserve(paired.size());
  for (const auto& name : paired) pairedLower.push_back(lower(name));
  for (const auto& name : discovered) {
    if (std::find(pairedLower.begin(), pairedLower.end(), lower(name)) == pairedLower.end()) {
      rows.unpaired.push_back(name);
    }
  }
  return rows;
}

std::optional<std::string> pairingKey(const QString& typed) {
  const QString key = typed.trimmed();
  if (key.isEmpty()) return std::nullopt;
  return key.toStdString();
}

QString toolSwitchAccessibleName(const std::string& tool) {
  return QStringLiteral("Let apps ") +
         QLocale().toLower(fromStd(ServerController::toolLabel(tool)));
}

IntegrationDetail::IntegrationDetail(ControllerBridge& bridge,
                                     std::shared_ptr<const SettingsContext> context,
                                     Integration integration, QWidget* parent)
    : FormPage(parent),
      bridge_(bridge),
      context_(std::move(context)),
      integration_(std::move(integration)),
      toolNames_(integration_.toolNames(bridge_.registry())) {
  const std::string& id = integration_.id;
  Settings& settings = *context_->settings;

  // Header.
  auto* header = addSection();
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(Symbols::tile(integration_.icon, integration_.color, 24));
  top->addWidget(icon);
  auto* title = Style::label(integration_.name, Style::Text::title2);
  title->setAccessibleName(integration_.name);
  top->addWidget(title);
  top->addStretch();
  if (integration_.permission) {
    permission_ = new QWidget;
    auto* line = new QHBoxLayout(permission_);
    line->setContentsMargins(0, 0, 0, 0);
    permissionLabel_ = Style::label({}, Style::Text::body);
    line->addWidget(permissionLabel_);
    allow_ = new QPushButton(QStringLiteral("Allow"));
    line->addWidget(allow_);
    link_ = new QLabel;
    link_->setTextFormat(Qt::RichText);
    link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Reminders and notes are folders Zulmo keeps; any other address is the desktop's privacy page.
    const bool folder =
        integration_.privacySettings && integration_.privacySettings(settings).isLocalFile();
    link_->setText(folder ? QStringLiteral("<a href=\"#\">Open Folder</a>")
                          : QStringLiteral("<a href=\"#\">Open Privacy Settings</a>"));
    line->addWidget(link_);
    top->addWidget(permission_);
    connect(allow_, &QPushButton::clicked, this, [this] {
      auto request = integration_.requestAccess;
      bridge_.run([request](ServerController& c) -> Task<void> { co_await request(c); },
                  [self = QPointer<IntegrationDetail>(this)] {
                    if (self) self->start();
                  });
    });
    connect(link_, &QLabel::linkActivated, this, [this] {
      if (integration_.privacySettings) {
        QDesktopServices::openUrl(integration_.privacySettings(*context_->settings));
      }
    });
  }
  header->addRow(top);
  header->addRow(Style::label(integration_.blurb, Style::Text::caption, true));

  if (id == "reminders") {
    listSection_ = addSection();
    listPicker_ = new QComboBox;
    listPicker_->setAccessibleName(QStringLiteral("Add new reminders to"));
    listSection_->addRow(QStringLiteral("Add new reminders to"), listPicker_);
    listSection_->setFooter(
        QStringLiteral("Used when an app adds a reminder without saying which list."));
    connect(listPicker_, &QComboBox::activated, this, [this](int index) {
      context_->reportUnsaved(
          this, context_->settings->set(RemindersProvider::defaultListKey,
                                        listPicker_->itemData(index).toString().toStdString()));
    });
  }
  if (id == "notes") {
    folderSection_ = addSection();
    folderPicker_ = new QComboBox;
    folderPicker_->setAccessibleName(QStringLiteral("Add new notes to"));
    folderSection_->addRow(QStringLiteral("Add new notes to"), folderPicker_);
    folderSection_->setFooter(
        QStringLiteral("Used when an app makes a note without saying which folder."));
    connect(folderPicker_, &QComboBox::activated, this, [this](int index) {
      context_->reportUnsaved(
          this, context_->settings->set(NotesProvider::defaultFolderKey,
                                        folderPicker_->itemData(index).toString().toStdString()));
    });
  }
  if (id == "system") {
    auto* section = addSection();
    shutdown_ = new QCheckBox(QStringLiteral("Allow restart and shutdown"));
    shutdown_->setChecked(settings.get(SystemControlsProvider::allowShutdownKey));
    section->addRow(shutdown_);
    section->setFooter(QStringLiteral(
        "Off by default. While this is off, apps cannot restart or shut down this computer."));
    connect(shutdown_, &QCheckBox::toggled, this, [this](bool on) {
      context_->reportUnsaved(
          this, context_->settings->set(SystemControlsProvider::allowShutdownKey, on));
    });
  }
  if (id == "mesh") buildNearbyMacs();
  if (id == "awake") {
    auto* section = addSection();
    awake_ = new QComboBox;
    awake_->setAccessibleName(QStringLiteral("Stay awake for"));
    for (const auto& [text, minutes] : std::vector<std::pair<const char*, int>>{{"30 minutes", 30},
                                                                                {"1 hour", 60},
                                                                                {"2 hours", 120},
                                                                                {"4 hours", 240},
                                                                                {"8 hours", 480}}) {
      awake_->addItem(QString::fromUtf8(text), minutes);
    }
    // A stored length that is none of the choices (set by other means) selects none.
    awake_->setCurrentIndex(
        awake_->findData(static_cast<int>(settings.get(AwakeProvider::defaultMinutesKey))));
    section->addRow(QStringLiteral("Stay awake for"), awake_);
    section->setFooter(QStringLiteral(
        "Used when an app asks to keep this computer awake without saying for how long."));
    connect(awake_, &QComboBox::activated, this, [this](int index) {
      context_->reportUnsaved(
          this, context_->settings->set(AwakeProvider::defaultMinutesKey,
                                        std::int64_t{awake_->itemData(index).toInt()}));
    });
  }

  auto* jobs = addSection(QStringLiteral("Jobs apps are allowed to do"));
  for (const auto& name : toolNames_) {
    auto* toggle = new QCheckBox(fromStd(ServerController::toolLabel(name)));
    toggle->setAccessibleName(toolSwitchAccessibleName(name));
    jobs->addRow(toggle);
    tools_.push_back(toggle);
    connect(toggle, &QCheckBox::clicked, this, [this, name](bool on) {
      bridge_.run([name, on](ServerController& c) { return c.setTool(name, on); });
    });
  }
  jobs->setFooter(QStringLiteral("Turn off anything you would rather apps could not do."));

  auto* tryIt = addSection(QStringLiteral("Try it"));
  auto* line = new QHBoxLayout;
  sample_ = Style::label(QStringLiteral("“%1”").arg(integration_.sampleQuery), Style::Text::callout,
                         true);
  QFont italic = sample_->font();
  italic.setItalic(true);
  sample_->setFont(italic);
  line->addWidget(sample_, 1);
  line->addWidget(new CopyButton(QStringLiteral("Copy this to try %1").arg(integration_.name),
                                 [sample = integration_.sampleQuery] { return sample; }));
  tryIt->addRow(line);
  tryIt->setFooter(QStringLiteral("Copy this and say it to Claude, ChatGPT, or Grok."));
  addStretch();

  addWatermark();

  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
  start();
}

void IntegrationDetail::start() {
  auto folders = std::make_shared<std::vector<std::string>>();
  bridge_.run(
      [folders](ServerController& c) -> Task<void> {
        co_await c.refreshPermissions();
        co_await c.refreshReminderLists();
        // The controller keeps no notes folders of its own: ask the provider, as it would.
        if (c.notesPermission() == PermissionState::granted) {
          if (auto notes =
                  std::dynamic_pointer_cast<NotesProvider>(c.registry().provider("notes"))) {
            const auto list = co_await notes->folders();
            for (const auto& folder : list) folders->push_back(folder.name);
          }
        }
      },
      [self = QPointer<IntegrationDetail>(this), folders] {
        if (!self) return;
        self->notesFolders_ = std::move(*folders);
        self->update();
      });
}

QString IntegrationDetail::permissionText() const {
  return permissionLabel_ != nullptr ? permissionLabel_->text() : QString();
}

QString IntegrationDetail::sampleText() const { return sample_->text(); }

QStringList IntegrationDetail::nearbyRows() const {
  QStringList rows;
  if (macs_ == nullptr) return rows;
  for (auto* label : macs_->findChildren<QLabel*>()) rows << label->text();
  return rows;
}

void IntegrationDetail::buildNearbyMacs() {
  auto* use = addSection();
  nearbySwitch_ = new QCheckBox(QStringLiteral("Let apps use nearby computers"));
  nearbySwitch_->setChecked(bridge_.snapshot().meshEnabled);
  use->addRow(nearbySwitch_);
  use->setFooter(QStringLiteral(
      "Off by default. While this is off, apps cannot see or call other computers, and this "
      "computer is not announced on the network."));
  connect(nearbySwitch_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.run([on](ServerController& c) -> Task<void> {
      c.setMeshEnabled(on);
      co_return;
    });
  });

  auto* find = addSection();
  advertiseSwitch_ =
      new QCheckBox(QStringLiteral("Let other computers on this network find this computer"));
  advertiseSwitch_->setChecked(bridge_.snapshot().meshAdvertise);
  find->addRow(advertiseSwitch_);
  find->setFooter(QStringLiteral(
      "Finding a computer does not let anything control it. Controlling a computer needs its "
      "access key, which you add by pairing below. Turn this off on Wi-Fi you do not trust, like "
      "a cafe, to stay hidden."));
  connect(advertiseSwitch_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.run([on](ServerController& c) -> Task<void> {
      c.setMeshAdvertise(on);
      co_return;
    });
  });
  macs_ = addSection(QStringLiteral("Computers on this network"));
  macs_->setFooter(
      QStringLiteral("To pair, open Zulmo on the other computer, copy its access key from "
                     "its Network tab, and paste it here."));
  showNearby();
  nearbyLoop_.setInterval(2000);
  connect(&nearbyLoop_, &QTimer::timeout, this, [this] {
    bridge_.run([](ServerController& c) -> Task<void> {
      c.refreshNearby();
      co_return;
    });
  });
}

IntegrationDetail::~IntegrationDetail() { watchNearby(false); }

void IntegrationDetail::showEvent(QShowEvent* event) {
  FormPage::showEvent(event);
  watchNearby(true);
}

void IntegrationDetail::hideEvent(QHideEvent* event) {
  FormPage::hideEvent(event);
  watchNearby(false);
}

void IntegrationDetail::watchNearby(bool on) {
  if (macs_ == nullptr || watching_ == on) return;
  watching_ = on;
  bridge_.run([on](ServerController& c) -> Task<void> {
    c.watchNearby(on);
    c.refreshNearby();
    co_return;
  });
  if (on) {
    nearbyLoop_.start();
  } else {
    nearbyLoop_.stop();
  }
}

void IntegrationDetail::showNearby() {
  const auto& s = bridge_.snapshot();
  std::vector<std::string> paired, found;
  for (const auto& peer : s.pairedPeers) paired.push_back(peer.name);
  for (const auto& peer : s.discoveredPeers) found.push_back(peer.name);
  if (pairing_ || (nearbyShown_ && paired == shownPaired_ && found == shownFound_ &&
                   s.nearbyProblem == shownProblem_)) {
    return;
  }
  nearbyShown_ = true;
  shownPaired_ = paired;
  shownFound_ = found;
  shownProblem_ = s.nearbyProblem;
  macs_->clearRows();
  const auto rows = nearbyMacRows(paired, found);
  if (rows.paired.empty() && rows.unpaired.empty()) {
    macs_->addRow(Style::label(QStringLiteral("No other computers found on this network yet."),
                               Style::Text::body, true));
  }
  if (s.nearbyProblem) {
    auto* why = Style::label(fromStd(*s.nearbyProblem), Style::Text::caption, true);
    why->setWordWrap(true);
    macs_->addRow(why);
  }
  for (const auto& name : rows.paired) {
    auto* line = new QHBoxLayout;
    line->addWidget(Style::label(fromStd(name), Style::Text::body));
    line->addWidget(Style::symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                       QStringLiteral("Paired"), Style::Text::caption,
                                       Style::green()));
    line->addStretch();
    auto* unpair = new QPushButton(QStringLiteral("Unpair"));
    line->addWidget(unpair);
    macs_->addRow(line);
    connect(unpair, &QPushButton::clicked, this, [this, name] {
      bridge_.run([name](ServerController& c) -> Task<void> {
        c.unpair(name);
        co_return;
      });
    });
  }
  for (const auto& name : rows.unpaired) {
    auto* line = new QHBoxLayout;
    line->addWidget(Style::label(fromStd(name), Style::Text::body));
    line->addStretch();
    auto* pair = new QPushButton(QStringLiteral("Pair"));
    line->addWidget(pair);
    macs_->addRow(line);
    connect(pair, &QPushButton::clicked, this, [this, name] {
      pairing_ = true;
      const auto typed = askForKey(window(), fromStd(name));
      pairing_ = false;
      if (typed) {
        if (auto key = pairingKey(*typed)) {
          bridge_.run([name, key = *key](ServerController& c) -> Task<void> {
            c.pair(name, key);
            co_return;
          });
        }
      }
      // Rebuilt after the click has returned, never under the button that was clicked.
      QTimer::singleShot(0, this, [this] { showNearby(); });
    });
  }
}

void IntegrationDetail::update() {
  const auto& s = bridge_.snapshot();
  if (macs_ != nullptr) {
    const QSignalBlocker nearbyBlocker(nearbySwitch_);
    nearbySwitch_->setChecked(s.meshEnabled);
    const QSignalBlocker advertiseBlocker(advertiseSwitch_);
    advertiseSwitch_->setChecked(s.meshAdvertise);
    showNearby();
  }
  if (integration_.permission) {
    const auto state = integration_.permission(s);
    permissionLabel_->setText(zulmo::permissionText(state));
    const bool granted = state == PermissionState::granted;
    Style::setColor(permissionLabel_, granted ? Style::green() : Style::secondary());
    allow_->setVisible(state == PermissionState::notRequested ||
                       state == PermissionState::notApplicable);
    link_->setVisible(state == PermissionState::denied &&
                      static_cast<bool>(integration_.privacySettings));
  }
  if (listSection_ != nullptr) {
    listSection_->setVisible(s.remindersPermission == PermissionState::granted);
    if (s.reminderLists != shownLists_ || listPicker_->count() == 0) {
      shownLists_ = s.reminderLists;
      fillChoices(listPicker_, shownLists_,
                  context_->settings->get(RemindersProvider::defaultListKey));
    }
  }
  if (folderSection_ != nullptr) {
    folderSection_->setVisible(s.notesPermission == PermissionState::granted);
    fillChoices(folderPicker_, notesFolders_,
                context_->settings->get(NotesProvider::defaultFolderKey));
  }
  const auto disabled = bridge_.registry().disabledTools();
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    const QSignalBlocker blocker(tools_[i]);
    tools_[i]->setChecked(!disabled.contains(toolNames_[i]));
  }
}

}  // namespace zulmo
