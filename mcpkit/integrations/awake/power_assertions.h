#pragma once
// PowerAssertions: the port SleepAssertion keeps its hold through. An assertion keeps the machine
// from idle sleep (the screen may still turn off) for as long as it exists.

#include <memory>

namespace zulmo {

class PowerAssertions {
 public:
  // One hold on the system; destroying it releases the hold, and releasing never fails visibly.
  class Assertion {
   public:
    virtual ~Assertion() = default;
  };

  virtual ~PowerAssertions() = default;

  // Blocks while the system answers. Null when the system refused or the service is absent.
  virtual std::unique_ptr<Assertion> create() = 0;
};

}  // namespace zulmo
