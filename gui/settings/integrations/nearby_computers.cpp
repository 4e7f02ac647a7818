/*
 * Builds the Nearby Computers sections and the helpers behind its pairing flow.
 * NearbyComputersSections adds three form sections: the use switch, the announce switch with its
 * note, and the list of computers. Switch changes and pair or unpair requests go out as controller
 * commands. The list is rebuilt from the bridge's snapshot only when the peers, the problem text
 * or the pair-again names differ from those last shown. While the page is shown, watch() turns on
 * the controller's nearby watching and a two-second refresh timer, and hiding or destroying the
 * sections turns both off. Pairing runs a modal dialog that can only be accepted once
 * pairingSummary() calls the pasted text usable.
 */
#include "gui/settings/integrations/nearby_computers.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/control_commands.h"
#include "gui/kit/controller_bridge.h"
#include "gui/settings/form.h"
#include "gui/settings/integrations/integrations.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/mesh/nearby.h"
#include "mcpkit/mesh/peer_address.h"

namespace zulmo {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Lowered with the current locale, so paired and discovered names match whatever their case.
std::string lower(const std::string& text) {
  return QLocale().toLower(fromStd(text)).toStdString();
}

// The modal pairing dialog: the code pasted, or nothing when cancelled. Before anything is saved
// it shows the name and the address the code holds, which is what will be stored.
std::optional<QString> askForCode(QWidget* over, const QString& name) {
  // The dialog lives on the stack and owns every widget below. exec() runs its own event loop, and
  // the field's text is read before the dialog is destroyed on return.
  QDialog dialog(over);
  dialog.setWindowTitle(QStringLiteral("Pair with %1?").arg(name));
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(Style::label(QStringLiteral("Pair with %1?").arg(name), Style::Text::headline));
  column->addWidget(Style::label(QStringLiteral("Paste %1's pairing code, from its Network tab in "
                                                "Zulmo (or zulmo pair --show there). Only then can "
                                                "this computer control it.")
                                     .arg(name),
                                 Style::Text::callout));
  auto* field = new QLineEdit(&dialog);
  field->setPlaceholderText(QStringLiteral("Paste the pairing code"));
  // The pasted code is masked like a password.
  field->setEchoMode(QLineEdit::Password);
  field->setFixedSize(360, 24);
  column->addWidget(field);
  auto* stored = Style::label(QString(), Style::Text::caption, true);
  stored->setWordWrap(true);
  column->addWidget(stored);
  auto* buttons = new QDialogButtonBox(&dialog);
  auto* pair = buttons->addButton(QStringLiteral("Pair"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  pair->setDefault(true);
  // Pair starts disabled, and only a summary marked usable enables it, so a blank, undecodable or
  // foreign code cannot be accepted.
  pair->setEnabled(false);
  // Captures the widget pointers and the name by value. The dialog is the connection's context, so
  // the slot goes away with it.
  QObject::connect(field, &QLineEdit::textChanged, &dialog, [=](const QString& text) {
    const auto summary = pairingSummary(text, name);
    stored->setText(summary.text);
    pair->setEnabled(summary.usable);
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

}  // namespace

// The paired names are copied as given, and only discovered names are filtered,
// case-insensitively. With paired {"Studio"} and discovered {"studio", "Den"}, the result is
// paired {"Studio"} and unpaired {"Den"}. A discovered name seen twice and not paired is listed
// twice.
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

// Only leading and trailing white space is removed, so "  abc\n" becomes "abc". The code itself is
// not checked here; the dialog's summary did that before Pair could be pressed.
std::optional<std::string> pairingKey(const QString& typed) {
  const QString key = typed.trimmed();
  if (key.isEmpty()) return std::nullopt;
  return key.toStdString();
}

// Blank text gives an empty, unusable summary, so nothing shows under the field. The name check
// uses the raw decoded name, while printableText is applied only to what is displayed. An empty
// `chosen` skips the check. A code naming "Den" pasted for "Studio" gives "This code is for “Den”,
// not Studio." and stays unusable.
PairingSummary pairingSummary(const QString& typed, const QString& chosen) {
  if (typed.trimmed().isEmpty()) return {};
  const auto code = decodePairingCode(typed.toStdString());
  if (!code) {
    return {QStringLiteral("This is not a pairing code. Copy the whole code from the other "
                           "computer's Network tab."),
            false};
  }
  const auto name = fromStd(printableText(code->name));
  if (!chosen.isEmpty() && !sameName(code->name, chosen.toStdString())) {
    return {QStringLiteral("This code is for \u201c%1\u201d, not %2.").arg(name, chosen), false};
  }
  return {
      QStringLiteral("Will be saved: %1 at %2").arg(name, fromStd(printableText(code->endpoint))),
      true};
}

NearbyComputersSections::NearbyComputersSections(IntegrationPage& page)
    : IntegrationSections(&page.form), bridge_(page.bridge) {
  auto* use = page.form.addSection();
  use_ = new QCheckBox(QStringLiteral("Let apps use nearby computers"));
  use_->setAccessibleName(use_->text());
  // Both switches start from the snapshot at construction, and update() keeps them in step after
  // that.
  use_->setChecked(bridge_.snapshot().meshEnabled);
  use->addRow(use_);
  use->setFooter(QStringLiteral(
      "Off by default. While this is off, apps cannot see or call other computers, and this "
      "computer is not announced on the network."));
  // clicked fires only on user clicks, so the setChecked calls in update() never send a set
  // command.
  connect(use_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.act({"face", "set", "meshEnabled", on ? "on" : "off"});
  });

  auto* find = page.form.addSection();
  advertise_ =
      new QCheckBox(QStringLiteral("Let other computers on this network find this computer"));
  advertise_->setAccessibleName(advertise_->text());
  advertise_->setChecked(bridge_.snapshot().meshAdvertise);
  find->addRow(advertise_);
  find->setFooter(QStringLiteral(
      "Finding a computer does not let anything control it. Controlling a computer needs its "
      "access key, which you add by pairing below. Turn this off on Wi-Fi you do not trust, like "
      "a cafe, to stay hidden."));
  connect(advertise_, &QCheckBox::clicked, this, [this](bool on) {
    bridge_.act({"face", "set", "meshAdvertise", on ? "on" : "off"});
  });
  // Others find this computer by its public address: without one there is nothing to announce.
  unannounced_ = Style::label(
      QStringLiteral("This computer is not announced: it has no public address yet. Get one in "
                     "Connections."),
      Style::Text::caption, true);
  Style::setColor(unannounced_, Style::secondary());
  find->addRow(unannounced_);
  computers_ = page.form.addSection(QStringLiteral("Computers on this network"));
  computers_->setFooter(
      QStringLiteral("To pair, open Zulmo on the other computer, copy its pairing code from "
                     "its Network tab, and paste it here. The code holds the computer's address "
                     "and key: a name found on the network only helps you pick it."));
  // Fills the list at once from the current snapshot, before any update arrives.
  showComputers();
  // The timer is only set up here; only watch(true) starts it.
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, [this] { bridge_.act({"face", "refresh", "nearby"}); });
}

// If the sections are destroyed while shown, the controller is told to stop watching. If they were
// never shown, watching_ is false and nothing is sent.
NearbyComputersSections::~NearbyComputersSections() { watch(false); }

QStringList NearbyComputersSections::rows() const {
  QStringList rows;
  // Collects the text of every QLabel under the computers section.
  for (auto* label : computers_->findChildren<QLabel*>()) rows << label->text();
  return rows;
}

void NearbyComputersSections::update(const ControllerSnapshot& snapshot) {
  {
    // Blocks toggled while the switch is set from the snapshot.
    const QSignalBlocker blocker(use_);
    use_->setChecked(snapshot.meshEnabled);
  }
  {
    const QSignalBlocker blocker(advertise_);
    advertise_->setChecked(snapshot.meshAdvertise);
  }
  // What depends on the integration waits for it to be turned on.
  advertise_->setEnabled(snapshot.meshEnabled);
  computers_->setEnabled(snapshot.meshEnabled);
  // The announcement needs a relay identity that exists and is enabled. The note shows when both
  // switches are on but no such identity is published.
  const bool published = snapshot.relayIdentity && snapshot.relayIdentity->enabled;
  unannounced_->setVisible(snapshot.meshEnabled && snapshot.meshAdvertise && !published);
  // showComputers() compares against what it last showed, so frequent updates do not rebuild an
  // unchanged list.
  showComputers();
}

void NearbyComputersSections::shown(bool on) { watch(on); }

void NearbyComputersSections::watch(bool on) {
  // Repeated notices with the same value send nothing: showing the page twice sends a single "on".
  if (watching_ == on) return;
  watching_ = on;
  bridge_.act({"face", "set", "watchNearby", on ? "on" : "off"});
  if (on) {
    loop_.start();
  } else {
    loop_.stop();
  }
}

void NearbyComputersSections::showComputers() {
  const auto& s = bridge_.snapshot();
  std::vector<std::string> paired, found;
  for (const auto& peer : s.pairedPeers) paired.push_back(peer.name);
  for (const auto& peer : s.discoveredPeers) found.push_back(peer.name);
  // While the pairing dialog is open the list is left alone, since a rebuild would destroy the
  // button whose click handler is still running. The first call always fills, because filled_
  // starts false.
  if (pairing_ || (filled_ && paired == shownPaired_ && found == shownFound_ &&
                   s.nearbyProblem == shownProblem_ && s.pairAgain == shownPairAgain_)) {
    return;
  }
  shownPairAgain_ = s.pairAgain;
  filled_ = true;
  shownPaired_ = paired;
  shownFound_ = found;
  shownProblem_ = s.nearbyProblem;
  // Old rows are replaced entirely; the per-row buttons are recreated with their connections
  // below.
  computers_->clearRows();
  const auto rows = nearbyMacRows(paired, found);
  // The empty message and a problem line can both appear, the empty message first.
  if (rows.paired.empty() && rows.unpaired.empty()) {
    computers_->addRow(Style::label(QStringLiteral("No other computers found on this network yet."),
                                    Style::Text::body, true));
  }
  if (s.nearbyProblem) {
    auto* why = Style::label(fromStd(*s.nearbyProblem), Style::Text::caption, true);
    why->setWordWrap(true);
    computers_->addRow(why);
  }
  for (const auto& name : rows.paired) {
    auto* line = new QHBoxLayout;
    // printableText is used only for display; the raw name is what the unpair command sends.
    line->addWidget(Style::label(fromStd(printableText(name)), Style::Text::body));
    // An entry whose address no key may go to (an older peers.json, a hand edit) is never called.
    if (std::find(s.pairAgain.begin(), s.pairAgain.end(), name) != s.pairAgain.end()) {
      auto* again =
          Style::label(QStringLiteral("Pair again with its pairing code"), Style::Text::caption);
      Style::setColor(again, Style::red());
      line->addWidget(again);
    } else {
      line->addWidget(Style::symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                         QStringLiteral("Paired"), Style::Text::caption,
                                         Style::green()));
    }
    line->addStretch();
    auto* unpair = new QPushButton(QStringLiteral("Unpair"));
    line->addWidget(unpair);
    computers_->addRow(line);
    // After the unpair command the list changes only when the controller's snapshot does.
    connect(unpair, &QPushButton::clicked, this, [this, name] { bridge_.act({"unpair", name}); });
  }
  for (const auto& name : rows.unpaired) {
    auto* line = new QHBoxLayout;
    line->addWidget(Style::label(fromStd(name), Style::Text::body));
    line->addStretch();
    auto* pair = new QPushButton(QStringLiteral("Pair"));
    line->addWidget(pair);
    computers_->addRow(line);
    connect(pair, &QPushButton::clicked, this, [this, name] {
      // pairing_ stays set through the modal exec(). Timer ticks and bridge changes during that
      // time reach showComputers(), which then returns without touching the list.
      pairing_ = true;
      const auto typed = askForCode(computers_->window(), fromStd(name));
      pairing_ = false;
      if (typed) {
        // Text that is blank after trimming sends nothing. Otherwise the code goes out with the
        // row's name as the last argument.
        if (auto code = pairingKey(*typed)) {
          bridge_.act({"pair", std::string(kPairingCodeOption), *code, name});
        }
      }
      // Rebuilt after the click has returned, never under the button that was clicked.
      QTimer::singleShot(0, this, [this] { showComputers(); });
    });
  }
}

// Its id is "mesh". isOn ties the page's tool switches to meshEnabled, so turning Nearby Computers
// off greys them out.
Integration nearbyComputersIntegration() {
  return {
      .id = "mesh",
      .name = QStringLiteral("Nearby Computers"),
      .icon = QStringLiteral("macbook.and.iphone"),
      .color = TileColor::brown,
      .blurb = QStringLiteral("Lets an app see other computers running Zulmo on this network, and "
                              "run a tool on the ones you have paired with."),
      .sampleQuery = QStringLiteral("What other computers can you see on my network?"),
      .permission = {},
      .privacySettings = {},
      .sections = [](IntegrationPage& page) -> IntegrationSections* {
        return new NearbyComputersSections(page);
      },
      .isOn = [](const ControllerSnapshot& s) { return s.meshEnabled; },
  };
}

}  // namespace zulmo
