#pragma once
// Activity pane: the activity record's newest entries with the chain verdict and Undo, refreshed
// every 2 s while shown.

#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "mcpkit/activity/audit_log.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace zulmo {

class ControllerBridge;
struct SettingsContext;

// "Verified" / "1 entry, unchanged since it was written" / "Tampered after entry 7".
struct ChainVerdict {
  QString label;
  QString caption;  // empty when there is none
  bool intact = true;
};
ChainVerdict chainVerdict(const ChainStatus& chain);

// Whether an entry offers Undo: it has a snapshot and no undo entry names it.
bool offersUndo(const AuditEntry& entry, const AuditReport& report);

class ActivitySettings : public QWidget {
  Q_OBJECT

 public:
  ActivitySettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                   QWidget* parent = nullptr);

  struct Row {
    std::int64_t seq;
    QWidget* widget;
    QLabel* tool;
    QLabel* detail;     // client · time
    QLabel* third;      // outcome or arguments; null when there is none
    QPushButton* undo;  // null when not offered
  };
  bool showsEmptyState() const;
  const std::vector<Row>& rows() const { return rows_; }
  QString verdictText() const;
  QString verdictCaption() const;
  void refresh();

 private:
  void render();
  void updateTimes();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QTimer loop_;
  std::optional<AuditReport> shown_;
  QStackedLayout* stack_;
  QWidget* empty_;
  QWidget* list_;
  QLabel* verdict_;
  QLabel* verdictSymbol_;
  QLabel* verdictCaption_;
  QVBoxLayout* entries_;
  std::vector<Row> rows_;
};

}  // namespace zulmo
