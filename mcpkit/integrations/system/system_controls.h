#pragma once
// The ports of SystemControlsProvider: the machine's controls (SystemControls) and the user's
// Trash (Trash). Their Linux implementations are LinuxSystemControls and FreedesktopTrash; tests
// use fakes.

#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/task.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {

enum class Appearance { light, dark };

// How one control went: done, or not with the text to show (the run's message, possibly empty).
struct ControlOutcome {
  bool done = false;
  std::string message;

  // Exit status 0 is done; otherwise the run's message.
  static ControlOutcome from(const Shell::Result& run);
  // Nothing could be run for this control here (no such program, no session to run it in);
  // `missing` says what would be needed, as a sentence for the user.
  static ControlOutcome unavailable(std::string missing = {}) {
    return {false, std::move(missing)};
  }
};

// Each operation runs fixed programs with fixed arguments (the only variable parts are the
// validated number and flag), waits for them without blocking the caller's executor, and never
// throws. Calls may overlap.
class SystemControls {
 public:
  virtual ~SystemControls() = default;

  virtual Task<ControlOutcome> lockScreen() = 0;
  virtual Task<ControlOutcome> sleepDisplay() = 0;
  virtual Task<ControlOutcome> sleepMachine() = 0;
  // `percent` is 0 to 100.
  virtual Task<ControlOutcome> setVolume(int percent) = 0;
  virtual Task<ControlOutcome> setMuted(bool muted) = 0;
  virtual Task<ControlOutcome> setAppearance(Appearance appearance) = 0;
  virtual Task<ControlOutcome> restart() = 0;
  virtual Task<ControlOutcome> shutDown() = 0;
};

// The current user's Trash. Both operations block (file system work); callers run them on the
// blocking pool.
class Trash {
 public:
  virtual ~Trash() = default;

  // The names of the Trash's direct entries, hidden ones included, in listing order; nothing when
  // the Trash cannot be found or listed.
  virtual std::optional<std::vector<std::string>> entries() = 0;
  // Removes one entry for good (a link as a link, a folder with everything in it); true when it
  // is gone.
  virtual bool remove(const std::string& entry) = 0;
};

}  // namespace zulmo
