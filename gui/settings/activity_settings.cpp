/*
 * Builds the Activity pane as a stacked layout that shows either an empty-state view or a list
 * with the chain verdict, the last undo's message and a RowListView of entries. A 2000 ms timer
 * calls refresh, which asks the bridge for a new activity report and then renders the current
 * snapshot; a bridge change to the activity field, or -1, also renders. render picks the empty
 * view or the list from the report, updates the verdict and assigns the model the rows computed at
 * the context's now. Row widgets are built by makeRow and filled by showRow, which find each child
 * by object name; Undo reads the seq that showRow stored on its row.
 */
#include "gui/settings/activity_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>

#include "app/server_controller.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/row_list_view.h"
#include "gui/kit/symbols.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/stats_settings.h"

namespace zulmo {

namespace {

// Each name is set once in makeRow and looked up with findChild in showRow and rows(); a child
// built without its name would make those lookups return null.
const QString kTool = QStringLiteral("tool");
const QString kDetail = QStringLiteral("detail");
const QString kNote = QStringLiteral("note");
const QString kUndo = QStringLiteral("undo");
const QString kDot = QStringLiteral("dot");

// A 7 by 7 antialiased filled circle on a transparent pixmap, drawn anew each time showRow fills a
// row.
QPixmap dot(const QColor& color) {
  QPixmap pixmap(7, 7);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, 7, 7));
  return pixmap;
}

// An entry's row: the dot, the tool, "client · time", the outcome or arguments, and Undo.
QWidget* makeRow(const std::function<void(std::int64_t seq)>& undo) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 6, 0, 6);
  auto* mark = new QLabel;
  mark->setObjectName(kDot);
  line->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* tool = Style::label({}, Style::Text::callout);
  tool->setObjectName(kTool);
  texts->addWidget(tool);
  auto* detail = Style::label({}, Style::Text::caption, true);
  detail->setObjectName(kDetail);
  texts->addWidget(detail);
  auto* note = Style::label({}, Style::Text::caption);
  note->setObjectName(kNote);
  texts->addWidget(note);
  line->addLayout(texts, 1);
  auto* button = new QPushButton(QStringLiteral("Undo"));
  button->setObjectName(kUndo);
  button->setFont(Style::font(Style::Text::caption));
  // The row is the connection's context, so the connection ends with the row; the seq is read when
  // the button is clicked, not when the row is built.
  QObject::connect(button, &QPushButton::clicked, row,
                   [row, undo] { undo(row->property("seq").value<std::int64_t>()); });
  line->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

// Fills a row from the model's roles: DisplayRole is the tool label, and isErrorRole picks red
// over green for the dot and red over secondary for the note.
void showRow(QWidget* row, const QModelIndex& index) {
  const bool failed = index.data(ActivityModel::isErrorRole).toBool();
  const QString tool = index.data().toString();
  // Stored first, so a click on Undo always sends the seq of the entry the row shows right now.
  row->setProperty("seq", index.data(ActivityModel::seqRole));
  row->findChild<QLabel*>(kDot)->setPixmap(dot(failed ? Style::red() : Style::green()));
  row->findChild<QLabel*>(kTool)->setText(tool);
  row->findChild<QLabel*>(kDetail)->setText(index.data(ActivityModel::detailRole).toString());
  auto* note = row->findChild<QLabel*>(kNote);
  note->setText(index.data(ActivityModel::noteRole).toString());
  Style::setColor(note, failed ? Style::red() : Style::secondary());
  // A hidden note is what rows() reports as a null third widget.
  note->setVisible(!note->text().isEmpty());
  auto* undo = row->findChild<QPushButton*>(kUndo);
  undo->setVisible(index.data(ActivityModel::offersUndoRole).toBool());
  undo->setAccessibleName(QStringLiteral("Undo ") + tool);
  row->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
}

}  // namespace

// A broken chain gives a label naming chain.seq, no caption and intact false. An intact chain
// gives "Verified" with a count, singular only for seq 1: seq 7 gives "7 entries, none changed".
ChainVerdict chainVerdict(const ChainStatus& chain) {
  if (!chain.isIntact()) {
    return {QStringLiteral("Tampered after entry %1").arg(chain.seq), {}, false};
  }
  return {QStringLiteral("Verified"),
          chain.seq == 1 ? QStringLiteral("1 entry, unchanged since it was written")
                         : QStringLiteral("%1 entries, none changed").arg(chain.seq),
          true};
}

ActivitySettings::ActivitySettings(ControllerBridge& bridge,
                                   std::shared_ptr<const SettingsContext> context, QWidget* parent)
    : QWidget(parent), bridge_(bridge), context_(std::move(context)) {
  // The empty view is added first and the list second; render switches between them.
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
  // Symbol, medium-weight label and caption on one unwrapped line, pushed left by the stretch.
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
  // What an undo did ("Deleted the reminder …"), or why it could not.
  undone_ = Style::label({}, Style::Text::caption, true);
  // Stays hidden until an undo reply arrives with text.
  undone_->hide();
  column->addWidget(undone_);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* entriesBox = new QWidget;
  auto* entriesColumn = new QVBoxLayout(entriesBox);
  entriesColumn->setContentsMargins(0, 4, 0, 12);
  entriesColumn->setSpacing(0);
  // The factory gives each row an undo callback that sends "face undo <seq>". The reply lambda
  // holds a QPointer because the reply may come after the pane is gone; status 0 shows the text in
  // secondary, anything else in red, and an empty text hides the label.
  entries_ = new RowListView(
      &model_,
      [this] {
        return makeRow([this](std::int64_t seq) {
          bridge_.act({"face", "undo", std::to_string(seq)},
                      [self = QPointer<ActivitySettings>(this)](const ControlReply& reply) {
                        if (!self) return;
                        self->undone_->setText(QString::fromStdString(reply.text));
                        Style::setColor(self->undone_,
                                        reply.status == 0 ? Style::secondary() : Style::red());
                        self->undone_->setVisible(!reply.text.empty());
                      });
        });
      },
      showRow);
  entriesColumn->addWidget(entries_);
  entriesColumn->addStretch();
  scroll->setWidget(entriesBox);
  column->addWidget(scroll, 1);
  stack_->addWidget(list_);

  // A field of -1 is handled here as a change to every field, so it renders too.
  connect(&bridge_, &ControllerBridge::changed, this, [this](int field) {
    if (field == static_cast<int>(ServerController::Field::activity) || field == -1) render();
  });
  loop_.setInterval(2000);
  connect(&loop_, &QTimer::timeout, this, &ActivitySettings::refresh);
  loop_.start();
  // render first shows the snapshot already held; refresh then asks for a newer one.
  render();
  refresh();
}

bool ActivitySettings::showsEmptyState() const { return stack_->currentWidget() == empty_; }
QString ActivitySettings::verdictText() const { return verdict_->text(); }
QString ActivitySettings::verdictCaption() const {
  // A hidden caption reads as empty, even if its label still holds the last text.
  return verdictCaption_->isHidden() ? QString() : verdictCaption_->text();
}

QString ActivitySettings::undoMessage() const {
  return undone_->isHidden() ? QString() : undone_->text();
}

// One Row per model row, in model order, taking each widget from the view at the same index; a
// hidden note or Undo button is given as null.
std::vector<ActivitySettings::Row> ActivitySettings::rows() const {
  std::vector<Row> rows;
  for (int i = 0; i < model_.rowCount(); ++i) {
    QWidget* widget = entries_->rowWidget(i);
    auto* note = widget->findChild<QLabel*>(kNote);
    auto* undo = widget->findChild<QPushButton*>(kUndo);
    rows.push_back({model_.item(i).seq, widget, widget->findChild<QLabel*>(kTool),
                    widget->findChild<QLabel*>(kDetail), note->isHidden() ? nullptr : note,
                    undo->isHidden() ? nullptr : undo});
  }
  return rows;
}

const ActivityReport& ActivitySettings::report() const { return bridge_.snapshot().activity; }

void ActivitySettings::refresh() {
  // Sent without a reply callback: the new report reaches the pane through the bridge's changed
  // signal.
  bridge_.act({"face", "refresh", "activity"});
  // Times move on even when the record does not.
  render();
}

// Runs on each tick and each activity change, so it has to do little when nothing moved.
void ActivitySettings::render() {
  const ActivityReport& report = this->report();
  stack_->setCurrentWidget(report.entries.empty() ? empty_ : list_);
  const auto verdict = chainVerdict(report.chain);
  // The label alone decides whether to redraw, which is enough because the label determines
  // intact: "Verified" only when intact, "Tampered…" only when not. The glyph is sized to the
  // label's font height.
  if (verdict_->text() != verdict.label) {
    verdict_->setText(verdict.label);
    const QColor color = verdict.intact ? Style::green() : Style::red();
    Style::setColor(verdict_, color);
    const int size = QFontMetrics(verdict_->font()).height();
    verdictSymbol_->setPixmap(Symbols::glyph(
        verdict.intact ? "checkmark.shield.fill" : "exclamationmark.shield.fill", color, size));
  }
  verdictCaption_->setText(verdict.caption);
  verdictCaption_->setVisible(!verdict.caption.isEmpty());
  // The model compares rows by seq and value, so only rows whose relative time or fields now
  // differ are updated.
  model_.assign(activityRows(report, context_->now()));
}

}  // namespace zulmo
