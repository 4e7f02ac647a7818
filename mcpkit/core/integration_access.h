#pragma once
// IntegrationAccess: what a provider whose tools need the user's consent offers beside them, for
// the pages that show that consent. The controller keeps one entry per provider that offers it
// (its permission, read with the provider's permissionState(), and the choices below) and fills
// it through this interface alone, so it needs to know no provider by its type.
//
// Like the provider's other operations, it may suspend and may run beside tool calls.

#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/task.h"

namespace zulmo {

class IntegrationAccess {
 public:
  virtual ~IntegrationAccess() = default;
  // The names an app may leave out and the user picks a default from (the lists new reminders go
  // to, the folders new notes go to); read only while access is granted. None when there is no
  // such choice, or when reading them fails.
  virtual Task<std::vector<std::string>> defaultChoices();
  // Why the system last refused access, one sentence for the page; none when it did not (or
  // when the refusal was the user's own answer in Zulmo).
  virtual Task<std::optional<std::string>> refusal();
};

}  // namespace zulmo
