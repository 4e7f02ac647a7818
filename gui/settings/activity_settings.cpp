#include "gui/settings/activity_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/settings/form.h"
#include "gui/settings/relative_time.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/stats_settings.h"
#include "gui/settings/symbols.h"

namespace zulmo {

namespace {

bool sameReport(const AuditReport& a, const AuditReport& b) {
  return a.entries == b.entries && a.undone == b.undone && a.byClient == b.byClient &&
         a.chain == b.chain;
}

QLabel* dot(const QColor& color) {
  auto* label = new QLabel;
  QPixmap pixmap(7, 7);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, 7, 7));
  label->setPixmap(pixmap);
  return label;
}

}  // namespace

ChainVerdict chainVerdict(const ChainStatus& chain) {
  if (!chain.isIntact()) {
    return {QStringLiteral("Tampered after entry %1").arg(chain.seq), {}, false};
  }
  return {QStringLiteral("Verified"),
          chain.seq == 1 ? QStringLiteral("1 entry, unchanged since it was written")
                         : QStringLiteral("%1 entries, none changed").arg(chain.seq),
          true};
}

bool offersUndo(const AuditEntry& entry, const AuditReport& report) {
  return entry.snapshot.has_value() && !report.undone.contains(entry.seq);
}

ActivitySettings::ActivitySettings(ControllerBridge& bridge,
                                   std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  stack_ = new QStackedLayout(this);
  empty_ = emptyStateView(QStringLiteral("Nothing Yet"), QStringLiteral("clock.arrow.circlepath"),
                          QStringLiteral("Every job an app does on this computer shows up here."));
  stack_->addWidget(empty_);

  list_ = new QWidget;
  auto* column = new QVBoxLayout(list_);
  column->setContentsMargins(20, 16, 20, 0);
  column->setSpacing(6);
  column->addWidget(
      Style::label(QStringLiteral("Everything apps do on this computer is written down "
                                  "here. This list never leaves your computer."),
                   Style::Text::caption, true));
  auto* verdictRow = new QHBoxLayout;
  verdictSymbol_ = new QLabel;
  verdictRow->addWidget(verdictSymbol_);
  verdict_ = Style::label({}, Style::Text::callout);
  QFont verdictFont = verdict_->font();
  verdictFont.setWeight(QFont::Medium);
  verdict_->setFont(verdictFont);
  verdict_->setWordWrap(false);
  verdictRow->addWidget(verdict_);
  verdictCaption_ = Style::label({}, Style::Text::caption, true);
  verdictCaption_->setWordWrap(false);
  verdictRow->addWidget(verdictCaption_);
  verdictRow->addStretch();
  column->addLayout(verdictRow);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* entriesBox = new QWidget;
  entries_ = new QVBoxLayout(entriesBox);
  entries_->setContentsMargins(0, 4, 0, 12);
  entries_->setSpacing(0);
  entries_->addStretch();
  scroll->setWidget(entriesBox);
  column->addWidget(scroll, 1);
  stack_->addWidget(list_);

  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    if (field == static_cast<int>(ServerController::Field::activity) || field == -1) render();
  });
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, &ActivitySettings::refresh);
  loop_.start();
  render();
  refresh();
}

bool ActivitySettings::showsEmptyState() const { return stack_->currentWidget() == empty_; }
QString ActivitySettings::verdictText() const { return verdict_->text(); }
QString ActivitySettings::verdictCaption() const {
  return verdictCaption_->isHidden() ? QString() : verdictCaption_->text();
}

void ActivitySettings::refresh() {
  bridge_.run([](ServerController& c) { return c.refreshActivity(); });
  updateTimes();
}

void ActivitySettings::updateTimes() {
  const auto& entries = bridge_.snapshot().activity.entries;
  const auto now = context_->now();
  for (const auto& row : rows_) {
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const AuditEntry& e) { return e.seq == row.seq; });
    if (entry == entries.end()) continue;
    row.detail->setText(
        QString::fromStdString(entry->client + " · " + relativeTime(entry->date(), now)));
  }
}

void ActivitySettings::render() {
  const AuditReport& report = bridge_.snapshot().activity;
  if (shown_ && sameReport(*shown_, report)) {
    updateTimes();
    return;
  }
  shown_ = report;
  if (report.entries.empty()) {
    stack_->setCurrentWidget(empty_);
  } else {
    stack_->setCurrentWidget(list_);
  }
  const auto verdict = chainVerdict(report.chain);
  verdict_->setText(verdict.label);
  const QColor color = verdict.intact ? Style::green() : Style::red();
  Style::setColor(verdict_, color);
  const int size = QFontMetrics(verdict_->font()).height();
  verdictSymbol_->setPixmap(Symbols::glyph(
      verdict.intact ? "checkmark.shield.fill" : "exclamationmark.shield.fill", color, size));
  verdictCaption_->setText(verdict.caption);
  verdictCaption_->setVisible(!verdict.caption.isEmpty());

  for (auto& row : rows_) delete row.widget;
  rows_.clear();
  for (const auto& entry : report.entries) {
    Row row{entry.seq, new QWidget, nullptr, nullptr, nullptr, nullptr};
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 6, 0, 6);
    line->addWidget(dot(entry.isError() ? Style::red() : Style::green()), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    row.tool = Style::label(QString::fromStdString(ServerController::toolLabel(entry.tool)),
                            Style::Text::callout);
    texts->addWidget(row.tool);
    row.detail = Style::label({}, Style::Text::caption, true);
    texts->addWidget(row.detail);
    if (entry.isError()) {
      row.third = Style::label(QString::fromStdString(entry.outcome), Style::Text::caption);
      Style::setColor(row.third, Style::red());
    } else if (!entry.args.empty()) {
      row.third = Style::label(QString::fromStdString(entry.args), Style::Text::caption, true);
    }
    if (row.third != nullptr) texts->addWidget(row.third);
    line->addLayout(texts, 1);
    if (offersUndo(entry, report)) {
      row.undo = new QPushButton(QStringLiteral("Undo"));
      row.undo->setFont(Style::font(Style::Text::caption));
      const auto seq = entry.seq;
      connect(row.undo, &QPushButton::clicked, this, [this, seq] {
        bridge_.run([seq](ServerController& c) -> Task<void> {
          co_await c.undo(seq);
          co_await c.refreshActivity();
        });
      });
      line->addWidget(row.undo, 0, Qt::AlignVCenter);
    }
    entries_->insertWidget(entries_->count() - 1, row.widget);
    rows_.push_back(row);
  }
  updateTimes();
}

}  // namespace zulmo
