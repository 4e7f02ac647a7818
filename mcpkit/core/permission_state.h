#pragma once

#include <optional>
#include <string_view>

namespace zulmo {

// A provider's standing with the system's access controls; stored and compared by its text form.
enum class PermissionState { notRequested, granted, denied, notApplicable };

std::string_view toString(PermissionState state);
// Exact text forms only ("Granted" gives nothing).
std::optional<PermissionState> permissionStateFromString(std::string_view text);

}  // namespace zulmo
