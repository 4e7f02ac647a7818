#pragma once
// The apps that connect through OAuth, as the Connections pane lists them: the requests waiting
// for an answer on this computer (the app, where its browser returns, its code grouped "123 456",
// "Don't Allow" and "Allow"), in a section shown only while one waits; and the apps connected
// through a grant, each with Disconnect (asked first: the app has to be allowed again to come
// back). Both follow the controller at each change, and read it afresh every 2 s while the lists
// exist, since a request's ten minutes and a grant's last use move on without an event. Each list
// is a KeyedListModel shown by a RowListView, so a change touches only the rows that differ and
// the keyboard focus stays where it was.
//
// GUI thread only.

#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include "gui/kit/keyed_list_model.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/oauth/connected_app.h"

class QLabel;
class QPushButton;

namespace zulmo {

class ControllerBridge;
class ElidedLabel;
class FormSection;
class RowListView;
struct SettingsContext;

// One row of either list, as it reads.
struct OAuthAppRow {
  QString key;     // a request's id, or a connected app's name as the controller knows it
  QString name;    // the app's name as shown
  QString detail;  // "Returns to claude.ai"
  QString code;    // a request's code; empty for a connected app
  QString when;    // a connected app's last use ("5 minutes ago"); empty for a request
  bool operator==(const OAuthAppRow&) const = default;
};

// Pure: the rows of the two lists, in the controller's order.
std::vector<OAuthAppRow> requestRows(const std::vector<PendingApproval>& pending);
std::vector<OAuthAppRow> grantedRows(const std::vector<ConnectedApp>& apps, TimePoint now);

struct OAuthAppKey {
  const QString& operator()(const OAuthAppRow& row) const { return row.key; }
};

// Qt::DisplayRole: the app's name; Qt::AccessibleTextRole: the row in one sentence.
class OAuthAppModel : public KeyedListModel<OAuthAppRow, OAuthAppKey> {
 public:
  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class OAuthAppLists : public QObject {
  Q_OBJECT

 public:
  // The widgets are made here without a parent: the page that shows them takes them, and is
  // this object's parent, so the models live as long as the views.
  OAuthAppLists(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                QObject* parent);

  // "Apps asking to connect": hidden while no request waits.
  FormSection* requestsSection() const { return requestsSection_; }
  // The connected apps' rows, hidden while there is none.
  RowListView* grantedList() const { return grantedList_; }
  bool hasRequests() const { return requests_.rowCount() > 0; }
  bool hasGranted() const { return granted_.rowCount() > 0; }
  const OAuthAppModel& requests() const { return requests_; }
  const OAuthAppModel& granted() const { return granted_; }

  // A shown row's widgets. For a request, `when` is null; for a connected app, `code` and `allow`
  // are, and `refuse` is its Disconnect.
  struct Row {
    QWidget* widget;
    ElidedLabel* name;
    ElidedLabel* detail;
    QLabel* code;
    QLabel* when;
    QPushButton* allow;
    QPushButton* refuse;
  };
  std::vector<Row> requestWidgets() const;
  std::vector<Row> grantedWidgets() const;

  // One pass of the loop (the timer calls it every 2 s): the lists read afresh.
  void refresh();

 signals:
  // After the lists took the controller's copy (rows may have come or gone).
  void changed();

 private:
  void show();
  void answer(const QString& id, bool allow);
  // Disconnects the app with that key once the user agrees.
  void askToDisconnect(const QString& key);

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QTimer loop_;
  OAuthAppModel requests_;
  OAuthAppModel granted_;
  FormSection* requestsSection_;
  RowListView* requestList_;
  RowListView* grantedList_;
};

}  // namespace zulmo
