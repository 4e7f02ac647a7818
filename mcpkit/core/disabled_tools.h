#pragma once
// DisabledTools: the names of the tools the user turned off, as the registry reads them.
// Implementations are safe to call from any thread.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace zulmo {

class DisabledTools {
 public:
  virtual ~DisabledTools() = default;
  virtual bool contains(std::string_view name) const = 0;
  virtual std::set<std::string, std::less<>> snapshot() const = 0;
  // Why a call of `name` is refused when something else than its own switch turned it off (a
  // whole integration's switch); nothing when its own switch is the reason.
  virtual std::optional<std::string> refusal(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
  // Turns one tool on or off; the error when the change could not be kept, and then nothing
  // changed.
  [[nodiscard]] virtual std::error_code set(const std::string& name, bool enabled) = 0;
};

}  // namespace zulmo
