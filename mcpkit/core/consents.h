#pragma once
// Consents: the user's answers for the integrations whose data Zulmo keeps itself (reminders,
// notes), as the consent gate reads and sets them. Implementations are safe to call from any
// thread.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcpkit/core/permission_state.h"

namespace zulmo {

class Consents {
 public:
  virtual ~Consents() = default;
  // notRequested for an integration nobody has answered for.
  virtual PermissionState state(std::string_view integration) const = 0;
  // Takes effect at once; the error says when it could not be kept for the next start.
  virtual std::error_code set(const std::string& integration, PermissionState state) = 0;

  using Observer = std::function<void(const std::string& integration, PermissionState state)>;
  // Called after every change, whoever made it, with the integration and its new state, on the
  // thread that made it, outside any lock of the implementation. Keep it short.
  virtual void observe(Observer observer) = 0;
};

}  // namespace zulmo
