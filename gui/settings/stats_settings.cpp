/*
 * Builds the Stats pane: tiles of totals, a bar chart of recent days, and lists of the top tools
 * and apps, all drawn from the controller snapshot. StatsSettings asks the bridge for fresh usage
 * and activity every two seconds through refresh(). The new data arrives through the bridge's
 * changed signal, and render() then copies it into the widgets. When the total call count is zero,
 * a stacked layout shows an empty-state view in place of the form. statTileTexts both creates the
 * tiles and fills them, so their order and count match.
 */
#include "gui/settings/stats_settings.h"

#include <algorithm>

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStackedLayout>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/symbols.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"

namespace zulmo {

namespace {

QString number(std::int64_t n) { return QString::number(n); }

// Display names come from ServerController::toolLabel, while the raw tool name stays the row's
// key.
QString label(const std::string& tool) {
  return QString::fromStdString(ServerController::toolLabel(tool));
}

// Converts through QDateTime in local time, so a day boundary follows the user's time zone.
QDate localDate(TimePoint time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count()).date();
}

// Reads back each row's label and value as shown, for the pane's row accessors.
std::vector<std::pair<QString, QString>> rowsOf(const RowListView* list) {
  std::vector<std::pair<QString, QString>> rows;
  for (const auto* row : list->rowWidgets()) rows.push_back(labelValueTexts(row));
  return rows;
}

}  // namespace

QWidget* emptyStateView(const QString& title, const QString& symbol, const QString& text,
                        QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* column = new QVBoxLayout(view);
  // The stretches above and below center the picture, heading and text vertically.
  column->addStretch();
  auto* picture = new QLabel(view);
  picture->setPixmap(Symbols::glyph(symbol, Style::secondary(), 40));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  auto* heading = Style::label(title, Style::Text::title2);
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  auto* words = Style::label(text, Style::Text::callout, true);
  words->setAlignment(Qt::AlignHCenter);
  column->addWidget(words);
  column->addStretch();
  return view;
}

// --- StatTile

StatTile::StatTile(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  title_ = Style::label(title, Style::Text::caption, true);
  value_ = Style::label({}, Style::Text::title2);
  QFont valueFont = value_->font();
  valueFont.setWeight(QFont::Medium);
  value_->setFont(valueFont);
  value_->setWordWrap(false);
  // valuePointSize_ records the style's full size; fitValue never goes above it nor below half of
  // it.
  valuePointSize_ = valueFont.pointSizeF();
  detail_ = Style::label({}, Style::Text::caption2, true);
  column->addWidget(title_);
  column->addWidget(value_);
  column->addWidget(detail_);
  column->addStretch();
  setAccessibleName(title);
  // Every tile of a row gets the same share, whatever its value: the layout's stretch decides.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The value label also ignores its own width hint, so a long value cannot widen the tile;
  // fitValue shrinks or cuts it instead.
  value_->setMinimumWidth(0);
  value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatTile::set(const QString& value, const QString& detail) {
  // fullValue_ keeps the untouched text, since the label may end up showing a shortened copy.
  fullValue_ = value;
  value_->setText(value);
  value_->setToolTip(value);
  detail_->setText(detail);
  // An empty detail hides its line, so the tile spends no space on it and detail() returns empty.
  detail_->setVisible(!detail.isEmpty());
  fitValue();
}

// 1.0 at full size and 0.5 at the floor.
qreal StatTile::valueScale() const { return value_->font().pointSizeF() / valuePointSize_; }

void StatTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The room for the value is the tile's current width, so each resize fits it again.
  fitValue();
}

void StatTile::fitValue() {
  // One line, shrinking down to half size; a value too long even then is cut at its end.
  QFont font = value_->font();
  const int room = width();
  qreal size = valuePointSize_;
  font.setPointSizeF(size);
  // For example, with a 20 pt full size the font drops in 0.5 pt steps until the text fits or 10
  // pt is reached, and anything still too wide is elided below.
  while (size > valuePointSize_ / 2 && QFontMetrics(font).horizontalAdvance(fullValue_) > room) {
    size = std::max(valuePointSize_ / 2, size - 0.5);
    font.setPointSizeF(size);
  }
  value_->setFont(font);
  // When the text fits at the final size, shown equals fullValue_.
  const QString shown = QFontMetrics(font).elidedText(fullValue_, Qt::ElideRight, room);
  // Setting the text only when it differs avoids repeating the same label update on each resize.
  if (value_->text() != shown) value_->setText(shown);
  // The tooltip holds the full value only while the label shows less.
  value_->setToolTip(shown == fullValue_ ? QString() : fullValue_);
  value_->setAccessibleName(fullValue_);
}

QString StatTile::title() const { return title_->text(); }
QString StatTile::value() const { return fullValue_; }
QString StatTile::detail() const { return detail_->isHidden() ? QString() : detail_->text(); }

// --- DayBarChart

DayBarChart::DayBarChart(QWidget* parent) : QWidget(parent) {
  setFixedHeight(68);
  setAccessibleName(QStringLiteral("Calls per day"));
}

void DayBarChart::setDays(std::vector<UsageSummary::Day> days) {
  days_ = std::move(days);
  update();
}

void DayBarChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = Style::font(Style::Text::caption2);
  p.setFont(font);
  // The bottom strip holds the date labels: one caption line plus 2 px.
  const int axisHeight = QFontMetrics(font).height() + 2;
  const QRectF plot(0, 2, width(), height() - axisHeight - 2);
  // most starts at 1, so bar heights never divide by zero; when every count is zero each bar gets
  // height 0 and is skipped.
  std::int64_t most = 1;
  for (const auto& day : days_) most = std::max(most, day.count);
  const int n = static_cast<int>(days_.size());
  // With no days nothing is drawn, not even the base line.
  if (n == 0) return;
  const double step = plot.width() / n;
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
  p.setPen(Qt::NoPen);
  p.setBrush(Palette::blue);
  for (int i = 0; i < n; ++i) {
    // Heights scale to the busiest day; for example a 40 px plot with counts 5 and 20 gives bars
    // of 10 px and 40 px.
    const double h = plot.height() * static_cast<double>(days_[i].count) / most;
    if (h <= 0) continue;
    // Each bar takes 70% of its slot, centred with a 15% gap on each side.
    p.drawRoundedRect(
        QRectF(plot.left() + i * step + step * 0.15, plot.bottom() - h, step * 0.7, h), 1.5, 1.5);
  }
  // A mark every 7 days, the first day included.
  p.setPen(Style::secondary());
  for (int i = 0; i < n; i += 7) {
    const double x = plot.left() + i * step + step / 2;
    p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 3));
    const QString text = QLocale().toString(localDate(days_[i].date), QStringLiteral("MMM d"));
    // The label starts at its tick but is pulled left so it never runs past the right edge.
    p.drawText(QPointF(std::min(x, width() - QFontMetrics(font).horizontalAdvance(text) - 1.0),
                       height() - 2),
               text);
  }
}

// --- Tiles

std::vector<StatTileTexts> statTileTexts(const UsageSummary& usage) {
  std::vector<StatTileTexts> tiles;
  // Four tiles in fixed order, which render() pairs with the tiles by index.
  tiles.push_back({QStringLiteral("Total calls"), number(usage.total), {}});
  tiles.push_back({QStringLiteral("Today"), number(usage.today), {}});
  // Without a busiest day the tile shows "-"; with one it shows the date and a count, using the
  // singular "call" only for exactly 1.
  if (usage.busiestDay) {
    tiles.push_back(
        {QStringLiteral("Busiest day"),
         QLocale().toString(localDate(usage.busiestDay->date), QStringLiteral("MMM d")),
         (usage.busiestDay->count == 1 ? QStringLiteral("%1 call") : QStringLiteral("%1 calls"))
             .arg(number(usage.busiestDay->count))});
  } else {
    tiles.push_back({QStringLiteral("Busiest day"), QStringLiteral("-"), {}});
  }
  tiles.push_back(
      {QStringLiteral("Most used"),
       usage.topTools.empty() ? QStringLiteral("-") : label(usage.topTools.front().name),
       {}});
  return tiles;
}

// --- StatsSettings

StatsSettings::StatsSettings(ControllerBridge& bridge,
                             std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  // The empty view and the form share one stacked layout; render() picks which one shows.
  stack_ = new QStackedLayout(this);
  empty_ = emptyStateView(QStringLiteral("No Activity Yet"), QStringLiteral("chart.bar"),
                          QStringLiteral("Numbers show up here once an app starts doing jobs."));
  stack_->addWidget(empty_);
  form_ = new FormPage;
  stack_->addWidget(form_);

  auto* tileSection = form_->addSection();
  auto* tileRow = new QHBoxLayout;
  // A default UsageSummary is used only for the titles and the tile count; the values come later
  // from render().
  for (const auto& texts : statTileTexts(UsageSummary{})) {
    auto* tile = new StatTile(texts.title);
    tiles_.push_back(tile);
    tileRow->addWidget(tile, 1);
  }
  tileSection->addRow(tileRow);
  auto* chartSection = form_->addSection(QStringLiteral("Last 30 days"));
  chart_ = new DayBarChart;
  chartSection->addRow(chart_);
  toolList_ = labelValueList(&toolModel_);
  form_->addSection(QStringLiteral("Tools"))->addRow(toolList_);
  apps_ = form_->addSection(QStringLiteral("By app"));
  appList_ = labelValueList(&appModel_);
  apps_->addRow(appList_);
  form_->addStretch();

  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    // Only usage, activity or -1 changes redraw; other fields leave the pane as it is.
    if (field == static_cast<int>(ServerController::Field::usage) ||
        field == static_cast<int>(ServerController::Field::activity) || field == -1) {
      render();
    }
  });
  // refresh only asks for new data; the redraw follows through the changed signal above.
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, &StatsSettings::refresh);
  loop_.start();
  // render first shows what the snapshot holds now, and refresh then asks for newer data.
  render();
  refresh();
}

bool StatsSettings::showsEmptyState() const { return stack_->currentWidget() == empty_; }

std::vector<std::pair<QString, QString>> StatsSettings::toolRows() const {
  return rowsOf(toolList_);
}
std::vector<std::pair<QString, QString>> StatsSettings::appRows() const {
  // While the section is hidden this returns no rows, even if the list still holds some.
  return appSectionShown() ? rowsOf(appList_) : std::vector<std::pair<QString, QString>>{};
}
bool StatsSettings::appSectionShown() const { return !apps_->isHidden(); }

void StatsSettings::refresh() { bridge_.act({"face", "refresh", "usage", "activity"}); }

void StatsSettings::render() {
  const UsageSummary& usage = bridge_.snapshot().usage;
  stack_->setCurrentWidget(usage.total == 0 ? empty_ : static_cast<QWidget*>(form_));
  const auto texts = statTileTexts(usage);
  // tiles_ and texts have the same size, since both come from statTileTexts.
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->set(texts[i].value, texts[i].detail);
  // The chart repaints only when the day list differs.
  if (chart_->days() != usage.recent) chart_->setDays(usage.recent);
  std::vector<LabelValue> tools;
  for (const auto& tool : usage.topTools) {
    // Each row is keyed by the raw tool name and shows its label and count.
    tools.push_back({QString::fromStdString(tool.name), label(tool.name), number(tool.count)});
  }
  toolModel_.assign(std::move(tools));

  const auto& byClient = bridge_.snapshot().activity.byClient;
  std::vector<LabelValue> apps;
  // At most the first five clients, in the snapshot's order.
  for (std::size_t i = 0; i < byClient.size() && i < 5; ++i) {
    const auto name = QString::fromStdString(byClient[i].name);
    apps.push_back({name, name, number(byClient[i].count)});
  }
  appModel_.assign(std::move(apps));
  // The section is hidden when no client has any activity.
  apps_->setVisible(!byClient.empty());
}

}  // namespace zulmo
