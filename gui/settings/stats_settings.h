#pragma once
// Stats pane: the usage numbers of the last 30 days, refreshed every 2 s while shown. The tiles
// and the chart are set in place; the "Tools" and "By app" lists are LabelValueModels, so a
// refresh changes only the rows that differ.

#include <memory>
#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "gui/settings/label_value_model.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_summary.h"

class QLabel;
class QStackedLayout;

namespace zulmo {

class ControllerBridge;
class FormPage;
class FormSection;
struct SettingsContext;

// A number with its title and an optional detail.
class StatTile : public QWidget {
  Q_OBJECT

 public:
  explicit StatTile(const QString& title, QWidget* parent = nullptr);
  void set(const QString& value, const QString& detail = {});
  QString title() const;
  QString value() const;
  QString detail() const;  // empty when there is none
  // The value's size against its normal one: 1, down to 0.5 for a value that would not fit.
  qreal valueScale() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitValue();

  QLabel* title_;
  QLabel* value_;
  QLabel* detail_;
  QString fullValue_;
  qreal valuePointSize_;
};

// One bar per day, 68 points high, a mark on the x axis every 7 days.
class DayBarChart : public QWidget {
  Q_OBJECT

 public:
  explicit DayBarChart(QWidget* parent = nullptr);
  void setDays(std::vector<UsageSummary::Day> days);
  const std::vector<UsageSummary::Day>& days() const { return days_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<UsageSummary::Day> days_;
};

// The tiles' texts for a summary (locale-formatted busiest day).
struct StatTileTexts {
  QString title, value, detail;
};
std::vector<StatTileTexts> statTileTexts(const UsageSummary& usage);

class StatsSettings : public QWidget {
  Q_OBJECT

 public:
  StatsSettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                QWidget* parent = nullptr);

  bool showsEmptyState() const;
  const std::vector<StatTile*>& tiles() const { return tiles_; }
  DayBarChart* chart() const { return chart_; }
  // The label/value pairs of the "Tools" and "By app" sections as shown ("By app" absent: empty).
  std::vector<std::pair<QString, QString>> toolRows() const;
  std::vector<std::pair<QString, QString>> appRows() const;
  bool appSectionShown() const;
  const LabelValueModel& toolModel() const { return toolModel_; }
  const LabelValueModel& appModel() const { return appModel_; }
  RowListView* toolList() const { return toolList_; }
  RowListView* appList() const { return appList_; }
  // One pass of the refresh loop (the timer calls it every 2 s).
  void refresh();

 private:
  // Shows the controller's copy of the figures and the activity's apps.
  void render();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QTimer loop_;
  LabelValueModel toolModel_;
  LabelValueModel appModel_;
  QStackedLayout* stack_;
  QWidget* empty_;
  FormPage* form_;
  std::vector<StatTile*> tiles_;
  DayBarChart* chart_;
  FormSection* apps_;
  RowListView* toolList_;
  RowListView* appList_;
};

// The empty-state view: a symbol, a title and a line of text, centred.
QWidget* emptyStateView(const QString& title, const QString& symbol, const QString& text,
                        QWidget* parent = nullptr);

}  // namespace zulmo
