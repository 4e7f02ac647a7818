#pragma once
// GeoClueLocationService: LocationService over GeoClue2 on the system bus.
//
// Each request creates a GeoClue client on the shared system-bus connection of `io`'s DBusService
// (the fix is read on its background lane, off the D-Bus thread), names Zulmo by its desktop id
// and asks for city accuracy, starts it and waits for LocationUpdated; destroying the request
// stops and deletes the client. GeoClue decides at Start: its agent (the desktop's location
// switch and per-app prompt) or its configuration may refuse, and the refusal says which. That
// answer is all GeoClue tells about permission, so the last one is remembered for
// authorizationStatus(); before any Start the standing is notDetermined.
//
// Without a system bus or without GeoClue, requests fail with LocationError::Code::other and the
// standing stays notDetermined. Thread-safety: every member may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/location/location_service.h"

namespace zulmo {

class GeoClueLocationService : public LocationService {
 public:
  static constexpr const char* kDesktopId = "zulmo";
  static constexpr std::uint32_t kCityAccuracy = 4;  // GCLUE_ACCURACY_LEVEL_CITY

  explicit GeoClueLocationService(boost::asio::any_io_executor io);

  LocationAuthorization authorizationStatus() override;
  LocationAuthorization requestAuthorization() override;
  std::unique_ptr<Request> requestLocation(Completion done) override;
  std::optional<std::string> refusalReason() override;

  // What a refused Start says about the standing: GeoClue's configuration, or no agent to ask,
  // is a restriction of the system; the agent refusing (or the location switch off) is the
  // user's denial. Nothing for errors that are no refusal.
  static std::optional<LocationAuthorization> refusal(const DBusError& error);

 private:
  void remember(LocationAuthorization answer, std::optional<std::string> why = std::nullopt);
  std::shared_ptr<DBusConnection> systemBus();

  boost::asio::any_io_executor io_;
  std::mutex mutex_;
  std::optional<LocationAuthorization> answered_;
  std::optional<std::string> why_;
};

}  // namespace zulmo
