/*
 * Builds the four refusal kinds of AuditError, each pairing its Kind with the user-facing message;
 * only noEntry and cannotUndo put a value, the sequence number or tool name, into the text.
 */
#include "mcpkit/core/audit_error.h"

namespace zulmo {

AuditError AuditError::noEntry(std::int64_t seq) {
  return {Kind::noEntry, "There is no entry " + std::to_string(seq) + " in the record."};
}
AuditError AuditError::cannotUndo(const std::string& tool) {
  return {Kind::cannotUndo, "Zulmo cannot undo \"" + tool + "\"."};
}
AuditError AuditError::nothingToUndo() {
  return {Kind::nothingToUndo, "That entry changed nothing, so there is nothing to put back."};
}
AuditError AuditError::alreadyUndone() {
  return {Kind::alreadyUndone, "That one was already undone."};
}

}  // namespace zulmo
