/*
 * Keeps two lists of OAuth apps in step with the controller: apps asking to connect, each with its
 * code and Allow and Don't Allow buttons, and apps already connected, with their last use and a
 * Disconnect button. requestRows and grantedRows turn the snapshot into rows for two OAuthAppModel
 * instances, and RowListView builds widgets from them through makeRequestRow, makeGrantedRow and
 * showRow. show reloads both models and is run on relevant change signals and after each refresh,
 * which a two-second timer repeats. Answers and disconnects go to the controller through
 * bridge_.act.
 */
#include "gui/settings/oauth_app_lists.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/elided_label.h"
#include "gui/kit/row_list_view.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/core/relative_time.h"

namespace zulmo {

namespace {

// These object names let showRow, widgetsOf and the row builders find each other's child widgets.
// The key property carries the row's id or app name for the button slots.
const QString kName = QStringLiteral("name");
const QString kDetail = QStringLiteral("detail");
const QString kCode = QStringLiteral("code");
const QString kWhen = QStringLiteral("when");
const QString kAllow = QStringLiteral("allow");
const QString kRefuse = QStringLiteral("refuse");
const char* const kKeyProperty = "key";

QString fromStd(const std::string& text) { return QString::fromStdString(text); }
// An app names itself and its return address: shown so that no control character can hide or
// reorder what is around it.
QString shown(const std::string& text) { return fromStd(printableText(text)); }
// The host goes through shown, so control characters in it are made printable like the app's name.
QString returnsTo(const std::string& host) {
  return QStringLiteral("Returns to %1").arg(shown(host));
}

QPushButton* smallButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  button->setFont(Style::font(Style::Text::caption));
  return button;
}

// A row of two lines: the app's name and `aside` (its code, its last use) over where it returns
// and the buttons. Names and hosts come from the app and may be long: cut in the middle, whole in
// the tooltip and for screen readers.
QWidget* makeRow(QWidget* aside, std::initializer_list<QPushButton*> buttons) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  auto* top = new QHBoxLayout;
  auto* name = new ElidedLabel;
  name->setObjectName(kName);
  name->setFont(Style::font(Style::Text::body));
  top->addWidget(name, 1);
  top->addWidget(aside);
  column->addLayout(top);
  auto* bottom = new QHBoxLayout;
  auto* detail = new ElidedLabel;
  detail->setObjectName(kDetail);
  detail->setFont(Style::font(Style::Text::caption));
  Style::setColor(detail, Style::secondary());
  bottom->addWidget(detail, 1);
  for (auto* button : buttons) bottom->addWidget(button);
  column->addLayout(bottom);
  return row;
}

QWidget* makeRequestRow(const std::function<void(const QString& id, bool allow)>& answer) {
  // The digits the app's page asks for, large enough to compare at a glance.
  auto* code = new QLabel;
  code->setObjectName(kCode);
  code->setTextFormat(Qt::PlainText);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(Style::font(Style::Text::headline).pointSizeF());
  mono.setWeight(QFont::DemiBold);
  code->setFont(mono);
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* deny = smallButton(QStringLiteral("Don't Allow"), kRefuse);
  auto* allow = smallButton(QStringLiteral("Allow"), kAllow);
  auto* row = makeRow(code, {deny, allow});
  // The slots read the key property when the button is clicked rather than capturing it, so they
  // act on whatever row showRow last placed in this widget.
  QObject::connect(allow, &QPushButton::clicked, row,
                   [row, answer] { answer(row->property(kKeyProperty).toString(), true); });
  QObject::connect(deny, &QPushButton::clicked, row,
                   [row, answer] { answer(row->property(kKeyProperty).toString(), false); });
  return row;
}

QWidget* makeGrantedRow(const std::function<void(const QString& name)>& disconnect) {
  auto* when = Style::label({}, Style::Text::body, true);
  when->setObjectName(kWhen);
  when->setWordWrap(false);
  auto* button = smallButton(QStringLiteral("Disconnect"), kRefuse);
  auto* row = makeRow(when, {button});
  QObject::connect(button, &QPushButton::clicked, row,
                   [row, disconnect] { disconnect(row->property(kKeyProperty).toString()); });
  return row;
}

// Serves both lists. A row with a code label is a request row and sets the code and both buttons'
// names. Any other row is taken as a granted row and sets its last-used text and the Disconnect
// name.
void showRow(QWidget* row, const QModelIndex& index) {
  const auto& item = static_cast<const OAuthAppModel*>(index.model())->item(index.row());
  row->setProperty(kKeyProperty, item.key);
  row->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
  row->findChild<ElidedLabel*>(kName)->setText(item.name);
  row->findChild<ElidedLabel*>(kDetail)->setText(item.detail);
  if (auto* code = row->findChild<QLabel*>(kCode)) {
    code->setText(item.code);
    code->setAccessibleName(QStringLiteral("Code"));
    row->findChild<QPushButton*>(kAllow)->setAccessibleName(QStringLiteral("Allow ") + item.name);
    row->findChild<QPushButton*>(kRefuse)->setAccessibleName(QStringLiteral("Don't Allow ") +
                                                             item.name);
  } else {
    row->findChild<QLabel*>(kWhen)->setText(item.when);
    row->findChild<QPushButton*>(kRefuse)->setAccessibleName(QStringLiteral("Disconnect ") +
                                                             item.name);
  }
}

// Fields missing from a row's kind come back null. A granted row has no code label and no Allow
// button, and a request row has no when label.
OAuthAppLists::Row widgetsOf(QWidget* row) {
  return {row,
          row->findChild<ElidedLabel*>(kName),
          row->findChild<ElidedLabel*>(kDetail),
          row->findChild<QLabel*>(kCode),
          row->findChild<QLabel*>(kWhen),
          row->findChild<QPushButton*>(kAllow),
          row->findChild<QPushButton*>(kRefuse)};
}

}  // namespace

std::vector<OAuthAppRow> requestRows(const std::vector<PendingApproval>& pending) {
  std::vector<OAuthAppRow> rows;
  rows.reserve(pending.size());
  for (const auto& request : pending) {
    // A request row is keyed by its request id, which answer sends back. Its when field stays
    // empty.
    rows.push_back({fromStd(request.id),
                    shown(request.appName),
                    returnsTo(request.redirectHost),
                    fromStd(request.code),
                    {}});
  }
  return rows;
}

std::vector<OAuthAppRow> grantedRows(const std::vector<ConnectedApp>& apps, TimePoint now) {
  std::vector<OAuthAppRow> rows;
  rows.reserve(apps.size());
  // A connected app is keyed by its name, which askToDisconnect sends back. Its code stays empty,
  // and data relies on that to tell the two kinds apart.
  for (const auto& app : apps) {
    rows.push_back({fromStd(app.name),
                    shown(app.name),
                    returnsTo(app.redirectHost),
                    {},
                    fromStd(lastSeenText(app.lastUsed, now))});
  }
  return rows;
}

QVariant OAuthAppModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = item(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.name;
    case Qt::AccessibleTextRole:
      // A request in the notification's words; a connected app with where it returns.
      if (!row.code.isEmpty()) {
        return QStringLiteral("%1 wants to connect to this computer. Its code is %2.")
            .arg(row.name, row.code);
      }
      return QStringLiteral("%1, allowed on this computer. %2. Last used %3.")
          .arg(row.name, row.detail, row.when);
    default:
      return {};
  }
}

OAuthAppLists::OAuthAppLists(ControllerBridge& bridge,
                             std::shared_ptr<const SettingsContext> context, QObject* parent)
    : QObject(parent), bridge_(bridge), context_(std::move(context)) {
  requestsSection_ = new FormSection(QStringLiteral("Apps asking to connect"));
  // The factory lambda captures this so each new row's buttons call answer on these lists. showRow
  // fills the row from the model.
  requestList_ = new RowListView(
      &requests_,
      [this] {
        return makeRequestRow([this](const QString& id, bool allow) { answer(id, allow); });
      },
      showRow);
  // The rows of a FormSection are 10 apart.
  requestList_->setSpacing(10);
  requestsSection_->addRow(requestList_);
  requestsSection_->setFooter(
      QStringLiteral("Allow an app only if you are adding Zulmo to it right now and its page "
                     "shows the same code."));

  grantedList_ = new RowListView(
      &granted_,
      [this] { return makeGrantedRow([this](const QString& name) { askToDisconnect(name); }); },
      showRow);
  grantedList_->setSpacing(10);

  // A field of -1 is handled like a change to both lists, so show runs for it too.
  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    if (field == -1 || field == static_cast<int>(ControllerField::pendingConnections) ||
        field == static_cast<int>(ControllerField::connectedApps)) {
      show();
    }
  });
  // Every two seconds the controller is asked to refresh connections, and its reply leads to show.
  // The constructor also shows the current snapshot at once before the first refresh.
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, &OAuthAppLists::refresh);
  loop_.start();
  show();
  refresh();
}

std::vector<OAuthAppLists::Row> OAuthAppLists::requestWidgets() const {
  std::vector<Row> rows;
  for (auto* row : requestList_->rowWidgets()) rows.push_back(widgetsOf(row));
  return rows;
}

std::vector<OAuthAppLists::Row> OAuthAppLists::grantedWidgets() const {
  std::vector<Row> rows;
  for (auto* row : grantedList_->rowWidgets()) rows.push_back(widgetsOf(row));
  return rows;
}

void OAuthAppLists::refresh() {
  bridge_.act({"face", "refresh", "connections"},
              [self = QPointer<OAuthAppLists>(this)](const ControlReply&) {
                // The last-used times move on even when the lists do not.
                if (self) self->show();
              });
}

// Both models are reloaded whole from the snapshot. The requests section and the granted list are
// hidden while empty. changed lets the owner react to the new contents.
void OAuthAppLists::show() {
  const auto& s = bridge_.snapshot();
  requests_.assign(requestRows(s.pendingConnections));
  granted_.assign(grantedRows(s.connectedApps, context_->now()));
  requestsSection_->setVisible(hasRequests());
  grantedList_->setVisible(hasGranted());
  emit changed();
}

void OAuthAppLists::answer(const QString& id, bool allow) {
  bridge_.act({"face", "connection", allow ? "allow" : "deny", id.toStdString()});
}

// The key is an app name, and the shown name is looked up from the model; the last matching row
// wins. If no row matches, the key itself is used in the prompts.
void OAuthAppLists::askToDisconnect(const QString& key) {
  QString name = key;
  for (const auto& row : granted_.items()) {
    if (row.key == key) name = row.name;
  }
  QWidget* over = grantedList_->window();
  if (!context_->prompts.confirm(
          over, QStringLiteral("Disconnect %1?").arg(name),
          QStringLiteral("%1 can no longer use this computer. To use it again, add Zulmo in %1 "
                         "once more and allow it here. The access key stays as it is.")
              .arg(name),
          QStringLiteral("Disconnect"))) {
    return;
  }
  bridge_.act({"disconnect", key.toStdString()},
              [self = QPointer<OAuthAppLists>(this), name](const ControlReply& reply) {
                // A zero status is taken as success and nothing is shown. Any other status opens a
                // message with the reply's text, if these lists still exist.
                if (!self || reply.status == 0) return;
                self->context_->prompts.inform(self->grantedList_->window(),
                                               QStringLiteral("Could not disconnect %1").arg(name),
                                               QString::fromStdString(reply.text));
              });
}

}  // namespace zulmo
