#pragma once
// PortalLocationService: LocationService over the XDG desktop portal's Location interface
// (org.freedesktop.portal.Location on the session bus), the way sandboxed and ordinary desktop
// apps ask: the desktop shows its own permission dialog and remembers the answer.
//
// A request creates a portal session at city accuracy, starts it and waits for the first
// LocationUpdated; the Start's Response says whether the user (or the desktop's location switch)
// refused. Destroying the request closes the session. The last answer is remembered for
// authorizationStatus(), together with why a refusal happened (refusalReason()).
//
// DesktopLocationService picks, at every operation, the portal where one runs on the session bus
// and GeoClue (with its agent) otherwise. Thread-safety: every member may be called from any
// thread; operations block for D-Bus round trips (and requestAuthorization for the user).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/location/location_service.h"

namespace zulmo {

class PortalLocationService : public LocationService {
 public:
  static constexpr std::uint32_t kCityAccuracy = 2;  // the portal's city level
  // The user closed the desktop's dialog with "Deny"; the desktop's location switch is off.
  static constexpr const char* kUserRefused =
      "You did not allow Zulmo to use the location in the desktop's dialog.";
  static constexpr const char* kDesktopRefused =
      "The desktop did not share the location; its location services may be switched off in "
      "its privacy settings.";

  explicit PortalLocationService(boost::asio::any_io_executor io,
                                 std::chrono::milliseconds answerLimit = std::chrono::minutes(5));

  // Whether a desktop portal with the Location interface answers on the session bus.
  bool runs();

  LocationAuthorization authorizationStatus() override;
  LocationAuthorization requestAuthorization() override;
  std::unique_ptr<Request> requestLocation(Completion done) override;
  std::optional<std::string> refusalReason() override;

  // What a Start's Response code means: 0 allowed, 1 the user refused, else the desktop did.
  static LocationAuthorization answerOf(std::uint32_t response);

 private:
  std::shared_ptr<DBusConnection> sessionBus();
  void remember(LocationAuthorization answer, std::optional<std::string> why);

  boost::asio::any_io_executor io_;
  std::chrono::milliseconds answerLimit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<LocationAuthorization> answered_;
  std::optional<std::string> why_;
  std::uint64_t answers_ = 0;  // Responses so far
};

class DesktopLocationService : public LocationService {
 public:
  DesktopLocationService(std::shared_ptr<PortalLocationService> portal,
                         std::shared_ptr<LocationService> fallback);

  LocationAuthorization authorizationStatus() override;
  LocationAuthorization requestAuthorization() override;
  std::unique_ptr<Request> requestLocation(Completion done) override;
  std::optional<std::string> refusalReason() override;

 private:
  LocationService& current();

  std::shared_ptr<PortalLocationService> portal_;
  std::shared_ptr<LocationService> fallback_;
};

}  // namespace zulmo
