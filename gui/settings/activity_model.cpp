/*
 * Turns an activity report into display rows and serves them to views. activityRows makes one row
 * per entry, in report order. ActivityModel::data answers each role from the row at the index.
 */
#include "gui/settings/activity_model.h"

#include "app/server_controller.h"
#include "mcpkit/core/relative_time.h"

namespace zulmo {

std::vector<ActivityRow> activityRows(const ActivityReport& report, TimePoint now) {
  std::vector<ActivityRow> rows;
  rows.reserve(report.entries.size());
  for (const auto& entry : report.entries) {
    // A failed entry shows its outcome in place of its arguments, so the note carries the error
    // text.
    const bool failed = entry.isError();
    rows.push_back(
        {entry.seq, QString::fromStdString(ServerController::toolLabel(entry.tool)),
         QString::fromStdString(entry.client + " · " +
                                relativeTimeText(entry.date(), now, RelativeNames::named)),
         QString::fromStdString(failed ? entry.outcome : entry.args), failed, entry.undoable});
  }
  return rows;
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  // An invalid or out-of-range index gives an empty QVariant.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = item(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.tool;
    case Qt::AccessibleTextRole:
      // Screen readers get the tool, detail and note joined by commas. When the note is empty, it
      // is left out along with its comma.
      return row.note.isEmpty()
                 ? row.tool + QStringLiteral(", ") + row.detail
                 : row.tool + QStringLiteral(", ") + row.detail + QStringLiteral(", ") + row.note;
    case seqRole:
      return QVariant::fromValue(row.seq);
    case detailRole:
      return row.detail;
    case noteRole:
      return row.note;
    case isErrorRole:
      return row.isError;
    case offersUndoRole:
      return row.offersUndo;
    default:
      return {};
  }
}

}  // namespace zulmo
