/*
 * Wraps an errno value as a system_category error code; message() gives its text.
 */
#include "mcpkit/platform/posix_error.h"

#include <cerrno>

namespace zulmo {

std::error_code posixError(int errnum) { return {errnum, std::system_category()}; }

std::error_code lastPosixError() { return posixError(errno); }

}  // namespace zulmo
