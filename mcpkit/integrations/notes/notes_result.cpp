/*
 * Wraps a std::error_code as a NotesResult: success when it holds no error, else a failure
 * carrying ec.message().
 */
#include "mcpkit/integrations/notes/notes_result.h"

namespace zulmo::notes {

NotesResult<void> checked(std::error_code ec, const std::string& doing) {
  if (!ec) return {};
  return NotesFailure{"Zulmo could not " + doing + ": " + ec.message() + "."};
}

}  // namespace zulmo::notes
