/*
 * Builds the client-setup widgets, each reading the controller snapshot from the shared
 * ControllerBridge and redrawing through its own update() on the bridge's changed signal.
 * AccessKeyRow masks or reveals the token. SetupCardRow shows a card's lead-in and preview, and
 * copies its real text only while the card is usable. ConnectionTestRow posts one JSON-RPC
 * tools/call request to the share endpoint and turns the reply into a pass or fail text through
 * connectionTestOutcome. ConnectQRSheet draws the endpoint, and the key when asked, as a QR code
 * in a modal dialog.
 */
#include "gui/settings/setup_views.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/kit/symbols.h"
#include "gui/settings/form.h"
#include "gui/settings/qr_code.h"
#include "gui/settings/settings_context.h"

namespace zulmo {

namespace {

// The system's fixed-width font at the point size of the given text style, so keys and previews
// line up by character yet match the size of the text around them.
QFont monospaced(Style::Text style) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(Style::font(style).pointSizeF());
  return font;
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// --- AccessKeyRow

AccessKeyRow::AccessKeyRow(ControllerBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* name = Style::label(QStringLiteral("Access key"), Style::Text::body);
  name->setWordWrap(false);
  row->addWidget(name);
  row->addStretch();
  key_ = new QLabel(this);
  key_->setFont(monospaced(Style::Text::callout));
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  key_->setAccessibleName(QStringLiteral("Access key"));
  row->addWidget(key_, 1, Qt::AlignRight);
  eye_ = new QToolButton(this);
  eye_->setAutoRaise(true);
  row->addWidget(eye_);
  // The copy button gets a getter rather than a string, so it copies the token current at click
  // time even if the snapshot changed after the row was drawn.
  row->addWidget(new CopyButton(
      QStringLiteral("Copy key"), [this] { return fromStd(bridge_.snapshot().token); }, this));
  connect(eye_, &QToolButton::clicked, this, [this] {
    // Toggling only flips the flag; update() then redraws both the key label and the eye icon from
    // it.
    reveal_ = !reveal_;
    update();
  });
  // Any snapshot change redraws the row, so a new token shows at once, masked or revealed as the
  // user left it.
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

QString AccessKeyRow::shownText() const { return key_->text(); }
// update() fills the tooltip with the whole key only while revealed and clears it when masked, so
// the tooltip serves as the unshortened key even when the label is elided.
QString AccessKeyRow::revealedKey() const { return reveal_ ? key_->toolTip() : QString(); }

void AccessKeyRow::update() {
  const auto key = fromStd(bridge_.snapshot().token);
  if (reveal_) {
    // Long keys keep both ends in view.
    key_->setText(key_->fontMetrics().elidedText(key, Qt::ElideMiddle, 260));
    // The tooltip carries the full key, since the label may show only its two ends within 260
    // pixels.
    key_->setToolTip(key);
  } else {
    // The mask is 24 bullets whatever the key's length, so the masked text says nothing about the
    // key.
    key_->setText(QString(24, QChar(0x2022)));
    key_->setToolTip({});
  }
  const QString help = reveal_ ? QStringLiteral("Hide key") : QStringLiteral("Show key");
  eye_->setIcon(QIcon(Symbols::glyph(reveal_ ? "eye.slash" : "eye", Style::secondary(), 14)));
  eye_->setToolTip(help);
  eye_->setAccessibleName(help);
}

// --- SetupCardRow

namespace {

// The address apps elsewhere are given is the public one.
bool sharesPublicAddress(const ControllerSnapshot& s) {
  // False when there is no public address; otherwise true only when the endpoint equals it
  // exactly, so a different endpoint gives false even while a public address exists.
  return s.publicAddress && s.shareEndpoint == *s.publicAddress;
}

}  // namespace

SetupCardRow::SetupCardRow(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                           SetupCard card, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)), card_(std::move(card)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->addWidget(Style::symbolLabel(fromStd(card_.icon), fromStd(card_.name), Style::Text::callout,
                                    palette().color(QPalette::WindowText)));
  top->addStretch();
  copy_ = new CopyButton(
      QStringLiteral("Copy for %1").arg(fromStd(card_.name)),
      [this] {
        const auto& s = bridge_.snapshot();
        // Availability is checked again at click time, and an unavailable card copies an empty
        // string instead of the real text.
        return available()
                   ? fromStd(card_.clipboard(s.shareEndpoint, s.token, sharesPublicAddress(s)))
                   : QString();
      },
      this);
  top->addWidget(copy_);
  column->addLayout(top);
  leadIn_ = Style::label({}, Style::Text::caption, true);
  column->addWidget(leadIn_);
  preview_ = new QLabel(this);
  preview_->setFont(monospaced(Style::Text::caption));
  preview_->setWordWrap(true);
  preview_->setTextFormat(Qt::PlainText);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_->setObjectName(QStringLiteral("preview"));
  preview_->setStyleSheet(QStringLiteral(
      "QLabel#preview { background: palette(alternate-base); border-radius: 6px; padding: 6px; }"));
  Style::setColor(preview_, Style::secondary());
  column->addWidget(preview_);
  connect(&bridge_, &ControllerBridge::changed, this, [this] { update(); });
  update();
}

QString SetupCardRow::previewText() const { return preview_->text(); }
QString SetupCardRow::leadInText() const { return leadIn_->text(); }

bool SetupCardRow::available() const {
  // Cards that don't need a public address are always available; the others only while the shared
  // endpoint is the public address.
  return !card_.needsPublicAddress || sharesPublicAddress(bridge_.snapshot());
}

void SetupCardRow::update() {
  const auto& s = bridge_.snapshot();
  const bool isPublic = sharesPublicAddress(s);
  copy_->setEnabled(available());
  // An unavailable card hides its preview and puts needsAddressText in the lead-in; the preview
  // text is still refreshed below, so it is current the moment the card becomes usable.
  preview_->setVisible(available());
  leadIn_->setText(fromStd(available() ? card_.leadIn(isPublic) : card_.needsAddressText()));
  preview_->setText(fromStd(card_.preview(s.shareEndpoint, s.token, isPublic)));
}

// --- Connection test

ConnectionTestOutcome connectionTestOutcome(bool answered, int status, const std::string& body,
                                            bool throughRelay, long long elapsedMilliseconds) {
  // With no answer at all, status and body are not looked at.
  if (!answered) {
    return {false,
            "Could not reach your computer. Check that the server is running, then try again."};
  }
  // Parsing with exceptions off yields a discarded value for a malformed body, which is not an
  // object, so bad JSON falls through to the failure text instead of throwing.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  // Passing needs all three: status 200, a JSON object, and a "result" key. For example a 200
  // reply {"result":{}} through the relay after 42 ms reads "Your computer answered from the
  // internet. 42 ms.", while a 401 counts as answered but fails.
  if (status == 200 && json.is_object() && json.contains("result")) {
    return {true, std::string(throughRelay ? "Your computer answered from the internet."
                                           : "Your computer answered.") +
                      " " + std::to_string(elapsedMilliseconds) + " ms."};
  }
  return {false, "Your computer did not answer properly. Try turning the server off and on again."};
}

ConnectionTestRow::ConnectionTestRow(ControllerBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), network_(new QNetworkAccessManager(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  button_ = new QPushButton(QStringLiteral("Test My Connection"), this);
  // Its natural width, also while no result shows beside it.
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(button_);
  progress_ = new QProgressBar(this);
  // A 0 to 0 range makes the progress bar a busy indicator with no percentage.
  progress_->setRange(0, 0);
  progress_->setMaximumWidth(40);
  progress_->setMaximumHeight(10);
  progress_->setTextVisible(false);
  progress_->hide();
  row->addWidget(progress_);
  result_ = Style::label({}, Style::Text::caption);
  result_->hide();
  row->addWidget(result_, 1);
  row->addStretch();
  connect(button_, &QPushButton::clicked, this, &ConnectionTestRow::test);
}

// Empty until a test has finished; afterwards the last result text, whether it passed or failed.
QString ConnectionTestRow::resultText() const { return passed_ ? result_->text() : QString(); }

void ConnectionTestRow::test() {
  // A test in flight is not restarted; the button is disabled too, but test() is public and can be
  // called directly.
  if (reply_) return;
  // Clearing the old verdict makes passed() read unset while this test runs.
  passed_.reset();
  result_->hide();
  const auto& s = bridge_.snapshot();
  // The route is captured at send time, so the result text describes the connection used for this
  // request, not a later one.
  throughRelay_ = s.relayState == RelayState::connected && s.relayIdentity.has_value();
  const QUrl url(fromStd(s.shareEndpoint), QUrl::StrictMode);
  // An endpoint without a scheme or host is reported at once through finish(), with no request
  // sent.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    finish(false, "That address does not look right.");
    return;
  }
  QNetworkRequest request(url);
  // If no data moves for 10 seconds the transfer is aborted, which leaves no HTTP status, so the
  // handler below counts it as unanswered.
  request.setTransferTimeout(10000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(s.token));
  button_->setEnabled(false);
  progress_->show();
  // The clock starts right before the post, so the elapsed time covers the whole round trip.
  clock_.start();
  reply_ = network_->post(
      request, QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\","
                                 "\"params\":{\"name\":\"mac_uptime\",\"arguments\":{}}}"));
  // The raw reply pointer is captured because reply_ is cleared inside the handler before the
  // outcome is worked out.
  connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_.data()] {
    // deleteLater only takes effect back in the event loop, so reading the status and body below
    // stays valid.
    reply->deleteLater();
    const long long elapsed = clock_.elapsed();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error status still is an answer; no status at all is none.
    const bool answered = status != 0;
    const auto body = reply->readAll().toStdString();
    // reply_ is cleared before finish(), so testing() already reads false when finished is
    // emitted.
    reply_ = nullptr;
    const auto outcome = connectionTestOutcome(answered, status, body, throughRelay_, elapsed);
    finish(outcome.passed, outcome.text);
  });
}

void ConnectionTestRow::finish(bool passed, const std::string& text) {
  // Both the bad-address path and the network reply end here, so the button and spinner are
  // restored either way.
  passed_ = passed;
  result_->setText(fromStd(text));
  Style::setColor(result_, passed ? Style::green() : Style::red());
  result_->show();
  progress_->hide();
  button_->setEnabled(true);
  emit finished();
}

// --- ConnectQRSheet

ConnectQRSheet::ConnectQRSheet(std::string url, std::string key, QWidget* parent)
    : QDialog(parent), url_(std::move(url)), key_(std::move(key)) {
  setWindowTitle(QStringLiteral("Connect another app"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  auto* title = Style::label(QStringLiteral("Connect another app"), Style::Text::headline);
  column->addWidget(title, 0, Qt::AlignHCenter);
  code_ = new QLabel(this);
  code_->setFixedSize(190, 190);
  code_->setAccessibleName(QStringLiteral("QR code"));
  column->addWidget(code_, 0, Qt::AlignHCenter);
  auto* text =
      Style::label(QStringLiteral("Scan this with your phone to connect an app to this computer."),
                   Style::Text::callout);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  includeKey_ = new QCheckBox(QStringLiteral("Include the access key"), this);
  column->addWidget(includeKey_, 0, Qt::AlignHCenter);
  warning_ = new QWidget(this);
  auto* warningRow = new QHBoxLayout(warning_);
  warningRow->setContentsMargins(0, 0, 0, 0);
  auto* sign = new QLabel(warning_);
  sign->setPixmap(Symbols::glyph("exclamationmark.triangle", Style::orange(), 14));
  warningRow->addWidget(sign, 0, Qt::AlignTop);
  warningRow->addWidget(
      Style::label(
          QStringLiteral(
              "This code now holds your key. Anyone who sees it can control this computer, so "
              "only show it to people you trust."),
          Style::Text::caption),
      1);
  column->addWidget(warning_);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(done, 0, Qt::AlignRight);
  // Each toggle of the checkbox rebuilds the code and shows or hides the key warning.
  connect(includeKey_, &QCheckBox::toggled, this, [this] { update(); });
  // The width is fixed; the height follows the contents through adjustSize() in update().
  setFixedWidth(340);
  update();
}

std::string ConnectQRSheet::payload() const {
  // The key goes into the payload only while the checkbox is checked.
  return qrPayload(url_, key_, includeKey_->isChecked());
}

// isHidden rather than isVisible, so the answer holds even before the dialog itself is shown.
bool ConnectQRSheet::warningShown() const { return !warning_->isHidden(); }

void ConnectQRSheet::update() {
  // The image is rebuilt from the payload on every call, so the code always matches the checkbox.
  const QImage image = qrImage(payload());
  // Sharp modules: scaled without smoothing.
  code_->setPixmap(
      QPixmap::fromImage(image.scaled(190, 190, Qt::KeepAspectRatio, Qt::FastTransformation)));
  warning_->setVisible(includeKey_->isChecked());
  // Showing or hiding the warning changes the height the dialog needs, and adjustSize lets it grow
  // or shrink to fit.
  adjustSize();
}

}  // namespace zulmo
