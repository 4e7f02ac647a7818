#pragma once
// LocationService: the system's location service, as the location tool needs it (GeoClue2 over
// the system bus on Linux; a fake in tests).
//
// Every operation may block (a D-Bus round trip, or a person answering a prompt): callers run
// them on the blocking pool. Implementations are shared by concurrent callers.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// The app's standing with the location service.
enum class LocationAuthorization { notDetermined, restricted, denied, authorized };

struct LocationFix {
  double latitude = 0;            // degrees
  double longitude = 0;           // degrees
  double horizontalAccuracy = 0;  // metres
  TimePoint timestamp;            // when the fix was taken
};

// A failed location request. what() is the service's description, one sentence for the user.
class LocationError : public std::runtime_error {
 public:
  // denied: the user refused this app; restricted: the system's configuration refuses it.
  enum class Code { denied, restricted, other };
  LocationError(Code code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

class LocationService {
 public:
  // One location request under way; destroying it stops the service's work for it (may block).
  class Request {
   public:
    virtual ~Request() = default;
  };
  using Outcome = std::variant<LocationFix, LocationError>;
  // Called at most once per request, from any thread, possibly before requestLocation returns.
  using Completion = std::function<void(Outcome)>;

  virtual ~LocationService() = default;

  // The standing, read without asking anyone.
  virtual LocationAuthorization authorizationStatus() = 0;
  // Asks where the system can (the service may ask the user) and waits for the answer without a
  // time limit. notDetermined when there is nobody to ask.
  virtual LocationAuthorization requestAuthorization() = 0;
  // Starts one fix; `done` receives it or the error. Never throws: a request that cannot start
  // reports its error through `done`.
  virtual std::unique_ptr<Request> requestLocation(Completion done) = 0;
  // Why the service last refused, one sentence for the user; nothing when it did not.
  virtual std::optional<std::string> refusalReason() { return std::nullopt; }
};

}  // namespace zulmo
