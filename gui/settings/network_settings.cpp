/*
 * Builds the network pane and keeps it in step with the controller snapshot. Each bridge change
 * signal runs update, which refills the port field and its note, the auto-start box, the endpoint
 * row, the QR button and the pairing code. User actions go back through bridge_.act as controller
 * commands: a committed port, the auto-start switch and a new key. update never writes the
 * controller itself. Its one outgoing call asks for a new pairing code when the key or the relay
 * name has moved.
 */
#include "gui/settings/network_settings.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/app_setup.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/setup_views.h"

namespace zulmo {

// Only ASCII digits are accepted once the ends are trimmed, so signs and inner spaces fail before
// toUInt is reached. " 8080 " gives 8080. "0", "70000" and a value too long for uint all give
// nothing.
std::optional<std::uint16_t> parsePort(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  for (const QChar c : trimmed) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  bool ok = false;
  const uint value = trimmed.toUInt(&ok);
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

namespace {

// --port's when one other than 0 was given, else the setting's.
std::uint16_t portInForce(const ControllerSnapshot& s) {
  // An absent override and an override of 0 both fall back to the stored port. With --port 9000
  // this gives 9000; with --port 0 it gives s.port.
  return s.portOverride.value_or(0) != 0 ? *s.portOverride : s.port;
}

}  // namespace

NetworkSettings::NetworkSettings(ControllerBridge& bridge,
                                 std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : FormPage(parent), bridge_(bridge), context_(std::move(context)) {
  auto* local = addSection(QStringLiteral("Local server"));
  port_ = new QLineEdit;
  port_->setAccessibleName(QStringLiteral("Port"));
  port_->setMaximumWidth(90);
  port_->setAlignment(Qt::AlignRight);
  local->addRow(QStringLiteral("Port"), port_);
  portNote_ = Style::label(QString(), Style::Text::caption, true);
  local->addRow(portNote_);
  // editingFinished fires on Return or when the field loses focus. commitPort then parses the text
  // and either sends it or restores the port in force.
  connect(port_, &QLineEdit::editingFinished, this, &NetworkSettings::commitPort);

  autoStart_ = new QCheckBox(QStringLiteral("Start the server when Zulmo opens"));
  local->addRow(autoStart_);
  // clicked fires only for a user's click. update sets the box from the snapshot without sending a
  // command back.
  connect(autoStart_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.act({"face", "set", "autoStart", on ? "on" : "off"});
  });

  endpointRow_ = new QWidget;
  auto* endpointLine = new QHBoxLayout(endpointRow_);
  endpointLine->setContentsMargins(0, 0, 0, 0);
  endpointLine->addWidget(Style::label(QStringLiteral("Endpoint"), Style::Text::body));
  endpointLine->addStretch();
  endpoint_ = new QLabel;
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(Style::font(Style::Text::callout).pointSizeF());
  endpoint_->setFont(mono);
  endpoint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  endpointLine->addWidget(endpoint_);
  // The endpoint is read from the snapshot when the button is pressed, so the copied text matches
  // the current state even between updates.
  endpointLine->addWidget(new CopyButton(QStringLiteral("Copy endpoint"), [this] {
    return QString::fromStdString(bridge_.snapshot().endpoint);
  }));
  local->addRow(endpointRow_);
  localOnly_ = Style::label(
      QStringLiteral(
          "Zulmo only listens on 127.0.0.1. Nothing outside this computer can reach it."),
      Style::Text::caption, true);
  local->addRow(localOnly_);

  auto* access = addSection(QStringLiteral("Access"));
  access->addRow(new AccessKeyRow(bridge_));
  access->addRow(Style::label(QStringLiteral("An app uses this key to prove you let it talk to "
                                             "Zulmo. Only share it with apps you trust."),
                              Style::Text::caption, true));
  auto* header = Style::label({}, Style::Text::caption, true);
  header->setTextFormat(Qt::RichText);
  header->setText(
      QStringLiteral("Each request must send it as <code>Authorization: Bearer "
                     "…</code>. If you make a new key, apps using the old one stop "
                     "working."));
  access->addRow(header);
  auto* buttons = new QHBoxLayout;
  newKey_ = new QPushButton(QStringLiteral("Make a new key"));
  qr_ = new QPushButton(QStringLiteral("Show QR Code"));
  buttons->addWidget(newKey_);
  buttons->addWidget(qr_);
  buttons->addStretch();
  access->addRow(buttons);
  connect(newKey_, &QPushButton::clicked, this, &NetworkSettings::makeNewKey);
  // A new sheet is made on each press from the snapshot's share endpoint and token.
  // WA_DeleteOnClose frees it when closed, and the QPointer in sheet_ then reads null.
  connect(qr_, &QPushButton::clicked, this, [this] {
    const auto& s = bridge_.snapshot();
    sheet_ = new ConnectQRSheet(s.shareEndpoint, s.token, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->open();
  });

  // Another computer pairs with this one by this code: it holds this computer's public address
  // and key together, so the address it stores cannot come from the network.
  auto* pairing = addSection(QStringLiteral("Pairing"));
  auto* pairingLine = new QHBoxLayout;
  pairingNote_ = Style::label(QString(), Style::Text::caption, true);
  pairingNote_->setWordWrap(true);
  pairingLine->addWidget(pairingNote_, 1);
  copyCode_ = new CopyButton(QStringLiteral("Copy pairing code"), [this] {
    return QString::fromStdString(bridge_.snapshot().pairingCode.value_or(std::string()));
  });
  pairingLine->addWidget(copyCode_);
  pairing->addRow(pairingLine);
  addStretch();

  addWatermark();

  // The page is filled once now and again on every bridge change, whatever field changed.
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

// Valid text is rewritten in canonical form, so " 080" becomes "80". A command is sent only when
// that differs from the stored setting, not from a --port override.
void NetworkSettings::commitPort() {
  const auto port = parsePort(port_->text());
  if (port) port_->setText(QString::number(*port));
  if (port && *port != bridge_.snapshot().port) {
    const auto value = *port;
    bridge_.act({"face", "set", "port", std::to_string(value)});
  } else if (!port) {
    // Not a port: the field shows the port still in force.
    port_->setText(QString::number(portInForce(bridge_.snapshot())));
  }
}

void NetworkSettings::update() {
  const auto& s = bridge_.snapshot();
  // While the user is typing in an enabled field, the text is left alone so an incoming change
  // does not overwrite it.
  if (!port_->hasFocus() || !port_->isEnabled()) {
    port_->setText(QString::number(portInForce(s)));
  }
  // With an override the note is rebuilt on every call. That is why the running case below can
  // append to it without repeating the locked sentence.
  if (s.portOverride) {
    const auto given = *s.portOverride;
    portNote_->setText(
        given != 0 ? QStringLiteral("Zulmo was started with --port %1, which takes the place of "
                                    "this setting until it quits. A port typed here is used "
                                    "when Zulmo starts without --port.")
                         .arg(given)
                   : QStringLiteral("Zulmo was started with --port 0 and listens on a free port "
                                    "at each start. A port typed here is used when Zulmo starts "
                                    "without --port."));
  }
  // A new port takes effect at the next start: locked while the server runs, and the note says so.
  port_->setEnabled(!s.isRunning);
  // When the server runs and there is no override, the note is just the locked sentence. When
  // neither holds, the note keeps stale text but is hidden below.
  if (s.isRunning) {
    const auto locked = QStringLiteral("Stop the server (General) to change the port.");
    portNote_->setText(s.portOverride ? portNote_->text() + QStringLiteral(" ") + locked : locked);
  }
  portNote_->setVisible(s.portOverride.has_value() || s.isRunning);
  {
    // Blocks the box's signals while it is set from the snapshot.
    const QSignalBlocker blocker(autoStart_);
    autoStart_->setChecked(s.autoStart);
  }
  // The code follows the key and the public address.
  const auto seen =
      std::pair{s.token, s.relayIdentity.has_value() ? s.relayIdentity->name : std::string()};
  // pairingFrom_ holds the key and relay name last asked about. A new pairing code is requested
  // only when either changes, not on every change signal.
  if (seen != pairingFrom_) {
    pairingFrom_ = seen;
    bridge_.run([](ServerController& c) { return c.refreshPairingCode(); });
  }
  copyCode_->setEnabled(s.pairingCode.has_value());
  pairingNote_->setText(
      s.pairingCode ? QStringLiteral("To let another computer running Zulmo use this one, paste "
                                     "this computer's pairing code on that computer's Nearby "
                                     "Computers page, or into zulmo pair there. It holds the "
                                     "access key: share it only with your own computers.")
                    : QStringLiteral("Another computer can pair with this one once it has a "
                                     "public address (Reach this computer from anywhere)."));
  // The phone reaches this computer only at the public address.
  const bool shared = s.publicAddress && s.shareEndpoint == *s.publicAddress;
  qr_->setEnabled(shared);
  qr_->setToolTip(shared ? QString()
                         : QStringLiteral("A phone reaches Zulmo only at a public address. Get "
                                          "one in the Connections pane first."));
  endpoint_->setText(QString::fromStdString(s.endpoint));
  // The endpoint row and the local-only note are shown in turn: one while the server runs, the
  // other while it is stopped.
  endpointRow_->setVisible(s.isRunning);
  localOnly_->setVisible(!s.isRunning);
}

void NetworkSettings::makeNewKey() {
  // The apps Zulmo set up with this key, which the new one leaves behind.
  std::vector<const AppTarget*> apps;
  QStringList names;
  // The apps are gathered before the key changes, because status compares each app against the
  // current token. After the new key none of them would read as current.
  if (context_->appEnvironment) {
    const auto env = context_->appEnvironment();
    const auto& s = bridge_.snapshot();
    for (const auto* app : AppSetup::ordered(env)) {
      // Claude Code asks Zulmo for the key each time: it needs nothing.
      if (app->kind != AppTarget::Kind::command &&
          AppSetup::status(*app, env, s.endpoint, s.token).state == AppState::current) {
        apps.push_back(app);
        names << QString::fromStdString(app->name);
      }
    }
  }
  if (!context_->prompts.confirm(
          window(), QStringLiteral("Make a new key?"),
          QStringLiteral("Apps using the current key stop working until they get the new one."),
          QStringLiteral("Make a New Key"))) {
    return;
  }
  // The reply may arrive after the pane is gone, so the QPointer is checked first. apps is
  // non-empty only if appEnvironment was set above, which makes the unguarded call below valid.
  bridge_.act({"key", "--new"}, [self = QPointer<NetworkSettings>(this), apps,
                                 names](const ControlReply&) {
    if (!self || apps.empty()) return;
    if (!self->context_->prompts.confirm(
            self->window(), QStringLiteral("Give the new key to your apps?"),
            QStringLiteral("Zulmo set up %1 with the old key.").arg(names.join(", ")),
            QStringLiteral("Update"))) {
      return;
    }
    // The environment and snapshot are read again here so that AppSetup::add writes the new token,
    // not the one captured before the command. Each app's outcome text goes into one message,
    // separated by blank lines.
    const auto env = self->context_->appEnvironment();
    const auto& s = self->bridge_.snapshot();
    QStringList lines;
    for (const auto* app : apps) {
      const auto outcome = AppSetup::add(*app, env, s.endpoint, s.token, self->context_->runApp);
      lines << QString::fromStdString(outcome.text);
    }
    self->context_->prompts.inform(self->window(), QStringLiteral("Your apps"), lines.join("\n\n"));
  });
}

}  // namespace zulmo
