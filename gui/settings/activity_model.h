#pragma once
// The Activity pane's list: one row per entry of the activity report, newest first, known by its
// sequence number. Rows are display-ready (tool label, "client · 5 minutes ago", the outcome or
// arguments), so a refresh with the same report at a later time changes only the rows whose
// relative time now reads differently.

#include <cstdint>
#include <vector>

#include <QString>

#include "gui/kit/keyed_list_model.h"
#include "mcpkit/activity/activity_report.h"
#include "mcpkit/core/time_format.h"

namespace zulmo {

struct ActivityRow {
  std::int64_t seq = 0;
  QString tool;    // the tool's label
  QString detail;  // "Claude · 5 minutes ago"; a time still to come reads as now
  QString note;    // the outcome of a failed call, else the arguments; may be empty
  bool isError = false;
  bool offersUndo = false;
  bool operator==(const ActivityRow&) const = default;
};

// The rows for `report` at `now`, in the report's order.
std::vector<ActivityRow> activityRows(const ActivityReport& report, TimePoint now);

struct ActivityRowKey {
  std::int64_t operator()(const ActivityRow& row) const { return row.seq; }
};

// Qt::DisplayRole: the tool label; Qt::AccessibleTextRole: tool, detail and note in one line;
// the roles below give the other fields.
class ActivityModel : public KeyedListModel<ActivityRow, ActivityRowKey> {
 public:
  enum Role {
    seqRole = Qt::UserRole,
    detailRole,
    noteRole,
    isErrorRole,
    offersUndoRole,
  };

  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace zulmo
