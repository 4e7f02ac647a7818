/*
 * Maps each PermissionState to its text form and back; parsing compares the text with each state's
 * toString result, so both directions share one spelling.
 */
#include "mcpkit/core/permission_state.h"

namespace zulmo {

std::string_view toString(PermissionState state) {
  switch (state) {
    case PermissionState::notRequested:
      return "notRequested";
    case PermissionState::granted:
      return "granted";
    case PermissionState::denied:
      return "denied";
    case PermissionState::notApplicable:
      return "notApplicable";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "notApplicable";
}

std::optional<PermissionState> permissionStateFromString(std::string_view text) {
  for (auto state : {PermissionState::notRequested, PermissionState::granted,
                     PermissionState::denied, PermissionState::notApplicable}) {
    if (toString(state) == text) return state;
  }
  return std::nullopt;
}

}  // namespace zulmo
