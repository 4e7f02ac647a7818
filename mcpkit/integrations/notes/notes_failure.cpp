/*
 * Failures throw NotesStoreError with the text to show; check appends the error code's message to
 * what the step was doing.
 */
#include "mcpkit/integrations/notes/notes_failure.h"

#include "mcpkit/integrations/notes/notes_records.h"

namespace zulmo::notes {

void fail(const std::string& message) { throw NotesStoreError(message); }

void check(std::error_code ec, const std::string& doing) {
  if (ec) fail("Zulmo could not " + doing + ": " + ec.message() + ".");
}

}  // namespace zulmo::notes
