#pragma once
// The one translation of an errno value into an error code.

#include <system_error>

namespace zulmo {

std::error_code posixError(int errnum);
// posixError(errno), read at the call.
std::error_code lastPosixError();

}  // namespace zulmo
