/*
 * The Connections pane switches, through a stacked layout, between an introduction shown while
 * there is no relay identity and a PublicAddressView shown once there is one.
 * ConnectionsSettings::update builds the needed page on demand and deletes the other; the
 * introduction is kept while its Get Public Address request is pending. PublicAddressView shows
 * the relay's state and switch, a connection test, the address with copy, Get a New Name, the
 * access key and the connected apps. The connected apps come from the snapshot's client list,
 * which a 2000 ms timer asks for again. Both pages show the OAuth requests and grants and the same
 * setup cards: local apps first, then web apps.
 */
#include "gui/settings/connections_settings.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

#include "app/client_setup.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/kit/elided_label.h"
#include "gui/kit/symbols.h"
#include "gui/settings/app_card_row.h"
#include "gui/settings/oauth_app_lists.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/setup_views.h"
#include "mcpkit/core/relative_time.h"

namespace zulmo {

namespace {

// "Anyone with this address and key …", on two lines where a large font needs them.
QWidget* keepPrivateWarning() {
  return Style::symbolLabel(
      QStringLiteral("exclamationmark.triangle"),
      QStringLiteral("Anyone with this address and key can use this computer. Keep them private."),
      Style::Text::caption, Style::secondary(), nullptr, Style::Lines::wraps);
}

// The same warning with small margins, used as a section footer.
QWidget* warningFooter() {
  auto* footer = keepPrivateWarning();
  footer->setContentsMargins(4, 2, 0, 0);
  return footer;
}

// An 8 by 8 antialiased filled circle on a transparent pixmap, coloured by relay state.
QPixmap dotPixmap(const QColor& color) {
  QPixmap pixmap(8, 8);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, 8, 8));
  return pixmap;
}

// The apps on this computer (installed ones first), then the apps on the web.
void addSetupCards(FormSection* section, ControllerBridge& bridge,
                   const std::shared_ptr<const SettingsContext>& context) {
  // Local app rows appear only when the context has an app environment, in the order
  // AppSetup::ordered gives; the web setup cards always follow.
  if (context->appEnvironment) {
    for (const auto* app : AppSetup::ordered(context->appEnvironment())) {
      section->addRow(new AppCardRow(bridge, context, *app));
    }
  }
  for (const auto& card : SetupCard::all()) {
    section->addRow(new SetupCardRow(bridge, context, card));
  }
}

}  // namespace

// --- PublicAddressView

PublicAddressView::PublicAddressView(ControllerBridge& bridge,
                                     std::shared_ptr<const SettingsContext> context,
                                     QWidget* parent)
    : FormPage(parent), bridge_(bridge), context_(std::move(context)) {
  // The OAuth requests section goes above the Public address section.
  oauth_ = new OAuthAppLists(bridge_, context_, this);
  addWidget(oauth_->requestsSection());
  auto* address = addSection(QStringLiteral("Public address"));

  auto* status = new QHBoxLayout;
  dot_ = new QLabel;
  status->addWidget(dot_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = Style::label({}, Style::Text::callout);
  detail_ = Style::label({}, Style::Text::caption, true);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  status->addLayout(texts, 1);
  relaySwitch_ = new QCheckBox;
  relaySwitch_->setAccessibleName(QStringLiteral("Public address"));
  relaySwitch_->setToolTip(QStringLiteral("Public address"));
  status->addWidget(relaySwitch_);
  address->addRow(status);
  // clicked fires only on a user's click, so the setChecked in update never sends a relay command.
  connect(relaySwitch_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.act({"relay", on ? "on" : "off"});
  });

  test_ = new ConnectionTestRow(bridge_);
  address->addRow(test_);

  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(6);
  addressRow->addWidget(Style::label(QStringLiteral("Address"), Style::Text::body));
  address_ = new ElidedLabel;
  address_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(Style::font(Style::Text::callout).pointSizeF());
  address_->setFont(mono);
  // Cut in the middle when narrow; the copy button gives the whole address.
  address_->setAccessibleName(QStringLiteral("Address"));
  addressRow->addWidget(address_, 1);
  // Reads the address at click time; with no address the copy is empty.
  addressRow->addWidget(new CopyButton(QStringLiteral("Copy public address"), [this] {
    return QString::fromStdString(bridge_.snapshot().publicAddress.value_or(std::string()));
  }));
  address->addRow(addressRow);

  newName_ = new QPushButton(QStringLiteral("Get a New Name"));
  auto* newNameRow = new QHBoxLayout;
  newNameRow->addWidget(newName_);
  newNameRow->addStretch();
  address->addRow(newNameRow);
  // The new name is requested only after the user confirms.
  connect(newName_, &QPushButton::clicked, this, [this] {
    if (context_->prompts.confirm(
            window(), QStringLiteral("Get a new address?"),
            QStringLiteral("Your old address stops working right away. You will have to set up "
                           "your apps again with the new one."),
            QStringLiteral("Get a New Name"))) {
      bridge_.act({"relay", "new-name"});
    }
  });

  address->addRow(new AccessKeyRow(bridge_));
  address->addRow(Style::label(QStringLiteral("Apps need both the address and this key."),
                               Style::Text::caption, true));

  auto* apps = addSection(QStringLiteral("Connected apps"));
  noApps_ = Style::label(QStringLiteral("No app has talked to this computer yet."),
                         Style::Text::callout, true);
  apps->addRow(noApps_);
  // The apps connected through a grant first: they are the ones that can be disconnected here.
  apps->addRow(oauth_->grantedList());
  appList_ = labelValueList(&appModel_);
  apps->addRow(appList_);
  apps->setFooter(
      QStringLiteral("Apps you allowed on this computer can be disconnected here. Apps that use "
                     "the access key keep working until you make a new key."));
  // The "no apps" label also depends on the OAuth grants, so it is re-evaluated when they change.
  connect(oauth_, &OAuthAppLists::changed, this, &PublicAddressView::showNoApps);

  auto* setup = addSection(QStringLiteral("Set up your apps"));
  addSetupCards(setup, bridge_, context_);
  setup->setFooter(warningFooter());
  addStretch();

  // Any field updates the status rows; only a clients change re-reads the app list.
  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    update();
    if (field == static_cast<int>(ServerController::Field::clients)) showClients();
  });
  update();
  // Every 2000 ms refreshClients asks for the client list; the reply shows it again, so last-seen
  // times keep moving.
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, &PublicAddressView::refreshClients);
  loop_.start();
  showClients();
  refreshClients();
}

QString PublicAddressView::statusTitle() const { return title_->text(); }
QString PublicAddressView::statusDetail() const { return detail_->text(); }
QString PublicAddressView::noAppsText() const {
  return noApps_->isHidden() ? QString() : noApps_->text();
}

std::vector<std::pair<QString, QString>> PublicAddressView::appRows() const {
  std::vector<std::pair<QString, QString>> rows;
  for (const auto* row : appList_->rowWidgets()) rows.push_back(labelValueTexts(row));
  return rows;
}

void PublicAddressView::update() {
  const auto& s = bridge_.snapshot();
  // Off is secondary, connected is green, and every other relay state is orange.
  const QColor color = s.relayState == RelayState::off         ? Style::secondary()
                       : s.relayState == RelayState::connected ? Style::green()
                                                               : Style::orange();
  dot_->setPixmap(dotPixmap(color));
  title_->setText(QString::fromStdString(relayStateTitle(s.relayState)));
  detail_->setText(QString::fromStdString(relayStatusDetail(s.relayState, s.isRunning)));
  {
    // Blocks the switch's signals so the programmatic check causes no side effects.
    const QSignalBlocker blocker(relaySwitch_);
    // Checked only when an identity exists and is enabled.
    relaySwitch_->setChecked(s.relayIdentity && s.relayIdentity->enabled);
  }
  address_->setText(QString::fromStdString(s.publicAddress.value_or(std::string())));
}

void PublicAddressView::refreshClients() {
  bridge_.act({"face", "refresh", "clients"},
              [self = QPointer<PublicAddressView>(this)](const ControlReply&) {
                // The QPointer skips the reply when the view was destroyed before it came back.
                if (self) self->showClients();
              });
}

void PublicAddressView::showClients() {
  const auto& recent = bridge_.snapshot().clients;
  // An equal list is not assigned again, so the rows are not redrawn needlessly.
  if (!clients_ || *clients_ != recent) {
    clients_ = recent;
    ++assignments_;
  }
  // The times are written anew at every pass, as they move on; unchanged rows stay untouched.
  const auto now = context_->now();
  std::vector<LabelValue> rows;
  for (const auto& client : *clients_) {
    const auto name = QString::fromStdString(client.name);
    rows.push_back({name, name, QString::fromStdString(lastSeenText(client.lastSeen, now))});
  }
  appModel_.assign(std::move(rows));
  // The list is hidden while no client is known; noApps_ then decides whether to say so.
  appList_->setVisible(!clients_->empty());
  showNoApps();
}

void PublicAddressView::showNoApps() {
  // Shown only when no client is known and no app has an OAuth grant.
  noApps_->setVisible((!clients_ || clients_->empty()) && !oauth_->hasGranted());
}

// --- ConnectionsSettings

ConnectionsSettings::ConnectionsSettings(ControllerBridge& bridge,
                                         std::shared_ptr<const SettingsContext> context,
                                         QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  // Pages are added to the stack lazily by update.
  stack_ = new QStackedLayout(this);
  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    // Only the relay identity, or -1, decides which page is shown.
    if (field == static_cast<int>(ServerController::Field::relayIdentity) || field == -1) update();
  });
  update();
}

QWidget* ConnectionsSettings::buildIntro() {
  auto* page = new FormPage;
  // Apps on this computer may connect through OAuth too, with no public address.
  introApps_ = new OAuthAppLists(bridge_, context_, page);
  page->addWidget(introApps_->requestsSection());
  auto* cardSection = page->addSection();
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->setSpacing(10);
  auto* globe = new QLabel;
  globe->setPixmap(Symbols::drawnGlyph("globe", Palette::blue, 34));
  column->addWidget(globe, 0, Qt::AlignHCenter);
  auto* headline =
      Style::label(QStringLiteral("Reach this computer from anywhere"), Style::Text::headline);
  column->addWidget(headline, 0, Qt::AlignHCenter);
  auto* text = Style::label(
      QStringLiteral(
          "Give this computer a public address so your AI apps can reach it from anywhere. "
          "Zulmo dials out, so you never open anything on your router."),
      Style::Text::callout);
  text->setAlignment(Qt::AlignHCenter);
  // A wrapped label that is centred gets no height for its width from the layout: fix both.
  text->setFixedWidth(320);
  text->setMinimumHeight(text->heightForWidth(320));
  column->addWidget(text, 0, Qt::AlignHCenter);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  getAddress_ = new QPushButton(QStringLiteral("Get Public Address"));
  getAddress_->setDefault(true);
  buttonRow->addWidget(getAddress_);
  progress_ = new QProgressBar;
  // A range of 0 to 0 makes the bar an indeterminate busy indicator.
  progress_->setRange(0, 0);
  progress_->setMaximumSize(40, 10);
  progress_->setTextVisible(false);
  progress_->hide();
  buttonRow->addWidget(progress_);
  buttonRow->addStretch();
  column->addLayout(buttonRow);
  // As wide as the text above, and as tall as its lines need (see there).
  auto* warning = keepPrivateWarning();
  warning->setFixedWidth(320);
  warning->setMinimumHeight(warning->heightForWidth(320));
  column->addWidget(warning, 0, Qt::AlignHCenter);
  cardSection->addRow(card);
  connect(getAddress_, &QPushButton::clicked, this, [this] {
    // working_ keeps the introduction alive in update until the reply comes back, even if the
    // identity appears first.
    working_ = true;
    getAddress_->setEnabled(false);
    progress_->show();
    bridge_.act({"relay", "on"}, [self = QPointer<ConnectionsSettings>(this)](const ControlReply&) {
      if (!self) return;  // the pane went away meanwhile
      self->working_ = false;
      // Guarded because the introduction's widgets are nulled when the page is deleted.
      if (self->getAddress_ != nullptr) {
        self->getAddress_->setEnabled(true);
        self->progress_->hide();
      }
      // With working_ now false, this update can delete the introduction if the identity arrived
      // meanwhile.
      self->update();
    });
  });

  auto* connected = page->addSection(QStringLiteral("Connected apps"));
  connected->addRow(introApps_->grantedList());
  connected->setFooter(QStringLiteral(
      "Apps you allowed on this computer. Disconnecting one does not change the access key."));
  // The section is shown only while some app holds a grant, and re-checked on each change of the
  // lists.
  const auto showConnected = [connected, lists = introApps_] {
    connected->setVisible(lists->hasGranted());
  };
  connect(introApps_, &OAuthAppLists::changed, connected, showConnected);
  showConnected();

  auto* setup = page->addSection(QStringLiteral("Set up an app on this computer"));
  addSetupCards(setup, bridge_, context_);
  // Local setup cards work without a public address; the footer says so.
  setup->setFooter(
      QStringLiteral("This works for apps on this computer now. Get a public address "
                     "above to reach it from your phone or another computer."));
  page->addStretch();
  return page;
}

// Returns the address view's lists when that view is shown, otherwise the introduction's, which is
// null once the introduction has been deleted.
OAuthAppLists* ConnectionsSettings::oauthLists() const {
  return address_ != nullptr && stack_->currentWidget() == address_ ? address_->oauthLists()
                                                                    : introApps_;
}

void ConnectionsSettings::update() {
  const bool hasIdentity = bridge_.snapshot().relayIdentity.has_value();
  // Each page is built only when needed and only once while it exists.
  if (hasIdentity && address_ == nullptr) {
    address_ = new PublicAddressView(bridge_, context_);
    stack_->addWidget(address_);
  }
  if (!hasIdentity && intro_ == nullptr) {
    intro_ = buildIntro();
    stack_->addWidget(intro_);
  }
  if (hasIdentity) {
    stack_->setCurrentWidget(address_);
    // The introduction goes once its button has nothing left to report.
    if (intro_ != nullptr && !working_) {
      delete intro_;
      intro_ = nullptr;
      // These point into the deleted page, so they are cleared to keep the null checks elsewhere
      // meaningful.
      introApps_ = nullptr;
      getAddress_ = nullptr;
      progress_ = nullptr;
    }
  } else {
    stack_->setCurrentWidget(intro_);
    // Without an identity the address view is deleted; the next identity builds a fresh one.
    delete address_;
    address_ = nullptr;
  }
}

}  // namespace zulmo
