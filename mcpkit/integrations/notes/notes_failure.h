#pragma once
// How the notes folder's steps fail: with the text to show.

#include <string>
#include <system_error>

namespace zulmo::notes {

// Throws NotesStoreError with `message`.
[[noreturn]] void fail(const std::string& message);
// Fails with "Zulmo could not <doing>: <reason>." when `ec` holds an error.
void check(std::error_code ec, const std::string& doing);

}  // namespace zulmo::notes
