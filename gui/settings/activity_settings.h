#pragma once
// Activity pane: the activity record's newest entries with the chain verdict and Undo, refreshed
// every 2 s while shown. The entries are an ActivityModel shown by a RowListView: a refresh
// inserts the new entries' rows and updates the rows whose time or Undo changed; the other rows,
// and the keyboard focus in them, stay.

#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "gui/settings/activity_model.h"
#include "mcpkit/activity/activity_report.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace zulmo {

class ControllerBridge;
class RowListView;
struct SettingsContext;

// "Verified" / "1 entry, unchanged since it was written" / "Tampered after entry 7".
struct ChainVerdict {
  QString label;
  QString caption;  // empty when there is none
  bool intact = true;
};
ChainVerdict chainVerdict(const ChainStatus& chain);

class ActivitySettings : public QWidget {
  Q_OBJECT

 public:
  ActivitySettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                   QWidget* parent = nullptr);

  // The widgets of a shown row.
  struct Row {
    std::int64_t seq;
    QWidget* widget;
    QLabel* tool;
    QLabel* detail;     // client · time
    QLabel* third;      // outcome or arguments; null when there is none
    QPushButton* undo;  // null when not offered
  };
  bool showsEmptyState() const;
  std::vector<Row> rows() const;
  const ActivityModel& model() const { return model_; }
  QString verdictText() const;
  QString verdictCaption() const;
  // What the last undo did, or why it could not; empty before any.
  QString undoMessage() const;
  // One pass of the refresh loop (the timer calls it every 2 s).
  void refresh();

 private:
  // Where the pane's entries come from.
  const ActivityReport& report() const;
  void render();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QTimer loop_;
  ActivityModel model_;
  QStackedLayout* stack_;
  QWidget* empty_;
  QWidget* list_;
  QLabel* verdict_;
  QLabel* verdictSymbol_;
  QLabel* verdictCaption_;
  QLabel* undone_;
  RowListView* entries_;
};

}  // namespace zulmo
