/*
 * Builds the settings page for one integration from its Integration description and keeps that
 * page in step with the controller's snapshot. The constructor lays out the page in this order: a
 * header, the integration's own sections if it has a builder, one checkbox per tool, and a sample
 * sentence to copy. The header holds the state label, Allow and Don't Allow Apps buttons, privacy
 * link and refusal note, but only when the integration has a permission. Clicks become commands
 * sent through the bridge. Each change the bridge reports calls update(), which rereads the
 * snapshot and sets texts, visibility and check states. start() asks the controller to refresh
 * permissions and choices; it runs once after construction and again after each permission answer.
 */
#include "gui/settings/integration_detail.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/kit/symbols.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

// The label is lowered with the current locale's case rules. A tool labelled "Create Reminder"
// gets "Let apps create reminder", which is the name control() can look that switch up by.
QString toolSwitchAccessibleName(const std::string& tool) {
  return QStringLiteral("Let apps ") +
         QLocale().toLower(QString::fromStdString(ServerController::toolLabel(tool)));
}

IntegrationDetail::IntegrationDetail(ControllerBridge& bridge,
                                     std::shared_ptr<const SettingsContext> context,
                                     Integration integration, QWidget* parent)
    : FormPage(parent),
      bridge_(bridge),
      context_(std::move(context)),
      integration_(std::move(integration)),
      toolNames_(integration_.toolNames(bridge_.snapshot().tools)) {
  // Settings are read here only to decide below who keeps the permission answer.
  const Settings& settings = *context_->settings;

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
  // These widgets exist only when the integration has a permission. Without one, permissionLabel_,
  // allow_, revoke_, link_ and refusal_ stay null, and update() and permissionText() test the same
  // condition before touching them.
  if (integration_.permission) {
    permission_ = new QWidget;
    auto* line = new QHBoxLayout(permission_);
    line->setContentsMargins(0, 0, 0, 0);
    // Empty until the first update() sets the state text.
    permissionLabel_ = Style::label({}, Style::Text::body);
    line->addWidget(permissionLabel_);
    allow_ = new QPushButton(QStringLiteral("Allow"));
    line->addWidget(allow_);
    revoke_ = new QPushButton(QStringLiteral("Don't Allow Apps"));
    line->addWidget(revoke_);
    // Reminders and notes are folders Zulmo keeps, and Zulmo keeps the answer (the Folder section
    // opens the folder); any other address is the desktop's privacy page, where the desktop's
    // answer is changed.
    ownAnswer_ =
        integration_.privacySettings && integration_.privacySettings(settings).isLocalFile();
    link_ = new QLabel;
    link_->setTextFormat(Qt::RichText);
    link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The link's address is never followed; the handler below opens the integration's privacy
    // address instead.
    link_->setText(QStringLiteral("<a href=\"#\">Open Privacy Settings</a>"));
    line->addWidget(link_);
    top->addWidget(permission_);
    // The reply's content is ignored. Whatever the outcome, start() asks for fresh permissions so
    // update() shows the state the controller now holds. The QPointer makes a reply that arrives
    // after the page is destroyed do nothing.
    connect(allow_, &QPushButton::clicked, this, [this] {
      bridge_.act({"face", "request-access", integration_.id},
                  [self = QPointer<IntegrationDetail>(this)](const ControlReply&) {
                    if (self) self->start();
                  });
    });
    connect(revoke_, &QPushButton::clicked, this, [this] {
      // Records a denied answer for this integration. A non-zero reply status shows the reply text
      // in a dialog, and the refresh runs in both cases, so a failed save leaves the page showing
      // the unchanged state.
      bridge_.act(
          {"face", "permission", integration_.id, std::string(toString(PermissionState::denied))},
          [self = QPointer<IntegrationDetail>(this)](const ControlReply& reply) {
            if (!self) return;
            if (reply.status != 0) {
              self->context_->prompts.inform(self, QStringLiteral("Zulmo could not save that"),
                                             QString::fromStdString(reply.text));
            }
            self->start();
          });
    });
    connect(link_, &QLabel::linkActivated, this, [this] {
      if (integration_.privacySettings) {
        // The address is worked out at click time from the current settings, not the ones seen at
        // construction.
        QDesktopServices::openUrl(integration_.privacySettings(*context_->settings));
      }
    });
  }
  header->addRow(top);
  header->addRow(Style::label(integration_.blurb, Style::Text::caption, true));
  if (integration_.permission) {
    // Hidden until update() finds a refusal reason for a denied state.
    refusal_ = Style::label({}, Style::Text::caption, true);
    refusal_->setVisible(false);
    header->addRow(refusal_);
  }

  // The builder adds its own form sections and may return null when it has nothing to update
  // (Local AI does). It runs here, after the header and before the jobs section, so its rows sit
  // between them.
  if (integration_.sections) {
    IntegrationPage page{*this, bridge_, context_};
    sections_ = integration_.sections(page);
  }

  auto* jobs = addSection(QStringLiteral("Jobs apps are allowed to do"));
  for (const auto& name : toolNames_) {
    auto* toggle = new QCheckBox(QString::fromStdString(ServerController::toolLabel(name)));
    toggle->setAccessibleName(toolSwitchAccessibleName(name));
    jobs->addRow(toggle);
    tools_.push_back(toggle);
    // The name is captured by value, so each switch sends its own tool. clicked fires only on user
    // clicks, so the setChecked calls in update() never send a tool command.
    connect(toggle, &QCheckBox::clicked, this, [this, name](bool on) {
      bridge_.act({"tool", name, on ? "on" : "off"});
    });
  }
  jobs->setFooter(QStringLiteral("Turn off anything you would rather apps could not do."));

  auto* tryIt = addSection(QStringLiteral("Try it"));
  auto* line = new QHBoxLayout;
  // The label adds curly quotes, so sampleText() returns the sentence with them.
  sample_ = Style::label(QStringLiteral("“%1”").arg(integration_.sampleQuery), Style::Text::callout,
                         true);
  QFont italic = sample_->font();
  italic.setItalic(true);
  sample_->setFont(italic);
  line->addWidget(sample_, 1);
  // The copy callback returns the bare sample query, without the quotes the label shows.
  line->addWidget(new CopyButton(QStringLiteral("Copy this to try %1").arg(integration_.name),
                                 [sample = integration_.sampleQuery] { return sample; }));
  tryIt->addRow(line);
  tryIt->setFooter(QStringLiteral("Copy this and say it to Claude, ChatGPT, or Grok."));
  addStretch();

  addWatermark();

  // The slot is connected before the first update(). start() then asks for fresh data, whose
  // arrival emits changed and so runs update() again.
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
  start();
}

void IntegrationDetail::start() { bridge_.act({"face", "refresh", "permissions", "choices"}); }

QString IntegrationDetail::permissionText() const {
  // A null label means the integration has no permission, so the text is empty.
  return permissionLabel_ != nullptr ? permissionLabel_->text() : QString();
}

QString IntegrationDetail::sampleText() const { return sample_->text(); }

void IntegrationDetail::showEvent(QShowEvent* event) {
  FormPage::showEvent(event);
  // Sections learn when the page is on screen; Nearby Computers only looks for computers while
  // shown.
  if (sections_ != nullptr) sections_->shown(true);
}

void IntegrationDetail::hideEvent(QHideEvent* event) {
  FormPage::hideEvent(event);
  if (sections_ != nullptr) sections_->shown(false);
}

void IntegrationDetail::update() {
  const auto& s = bridge_.snapshot();
  if (integration_.permission) {
    const auto state = integration_.permission(s);
    permissionLabel_->setText(zulmo::permissionText(state));
    const bool granted = state == PermissionState::granted;
    Style::setColor(permissionLabel_, granted ? Style::green() : Style::secondary());
    // An answer can always be changed here: Allow until granted, then a way to take it back.
    allow_->setVisible(!granted);
    // Don't Allow Apps shows only for an answer kept here. When the desktop keeps the answer, the
    // privacy link is the way to take it back.
    revoke_->setVisible(granted && ownAnswer_);
    // The link needs a desktop-kept answer, an address to open and a decided state (granted or
    // denied). An integration with empty privacySettings never shows it.
    link_->setVisible(!ownAnswer_ && static_cast<bool>(integration_.privacySettings) &&
                      (granted || state == PermissionState::denied));
    const auto entry = s.integrations.find(integration_.id);
    // A refusal is shown only for a denied state whose snapshot entry carries a reason. Otherwise
    // the text is cleared and hidden, so an old reason disappears once the state moves on.
    const bool refused = state == PermissionState::denied && entry != s.integrations.end() &&
                         entry->second.refusal.has_value();
    refusal_->setText(refused ? QString::fromStdString(*entry->second.refusal) : QString());
    refusal_->setVisible(refused);
  }
  if (sections_ != nullptr) sections_->update(s);
  const auto& disabled = s.disabledTools;
  // An integration without isOn counts as always on. Nearby Computers ties it to meshEnabled, so
  // with that off every tool switch is greyed out but still shows whether its tool is disabled.
  const bool on = !integration_.isOn || integration_.isOn(s);
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    // Keeps the programmatic check change from emitting toggled or stateChanged.
    const QSignalBlocker blocker(tools_[i]);
    // A tool is on unless the snapshot lists its name as disabled; tools_[i] and toolNames_[i]
    // name the same tool.
    tools_[i]->setChecked(!disabled.contains(toolNames_[i]));
    tools_[i]->setEnabled(on);
  }
}

}  // namespace zulmo
