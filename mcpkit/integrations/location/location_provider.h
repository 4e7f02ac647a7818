#pragma once
// LocationProvider ("location"): mac_location tells an AI app roughly where this machine is: the
// town it is in, coarse coordinates (two decimal places) and their accuracy (never better than
// 1000 metres). The fix comes from the shared LocationFetcher within a time limit; the place name
// from a Gazetteer on this machine. No snapshot, no undo.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/integrations/location/gazetteer.h"
#include "mcpkit/integrations/location/location_fetcher.h"

namespace zulmo {

struct MacLocation {
  double latitude = 0;
  double longitude = 0;
  std::int64_t accuracyMeters = 0;
  std::string place;
  TimePoint asOf;

  // Field names as keys (camel case), the date as dateText.
  nlohmann::json toJSON() const;

  static MacLocation from(const LocationFix& fix, std::string place);
  // Half away from zero, to 2 decimal places: 52.3676 -> 52.37.
  static double rounded(double degrees);
  // Whole metres, and never better than 1000: 65 -> 1000, 2400.6 -> 2401.
  static std::int64_t coarseAccuracy(double metres);
};

class LocationProvider : public ToolProvider, public IntegrationAccess {
 public:
  // Ends a location request that took longer than the limit.
  struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("The location request timed out.") {}
  };

  static constexpr std::chrono::milliseconds kLimit{15'000};
  static constexpr std::string_view kNoName = "Somewhere the map has no name for";
  static constexpr std::string_view kRestricted =
      "Location is switched off on this computer by the system's configuration, so Zulmo cannot "
      "read it.";
  static constexpr std::string_view kDenied =
      "Zulmo is not allowed to use this computer's location. Open the desktop's privacy settings, "
      "go to Location Services, and switch Zulmo on.";
  static constexpr std::string_view kTimedOut =
      "This computer could not work out where it is within 15 seconds. It usually needs Wi-Fi "
      "switched on to know its location, even without being connected.";
  static constexpr std::string_view kFailed = "This computer could not work out where it is: ";

  // `limit` is the time a fix may take (tests shorten it).
  LocationProvider(std::shared_ptr<LocationFetcher> fetcher,
                   std::shared_ptr<const Gazetteer> gazetteer,
                   std::chrono::milliseconds limit = kLimit);

  std::string name() const override { return "location"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;
  Task<PermissionState> requestPermission() override;
  // Asked for in the settings; there is nothing to choose.
  IntegrationAccess* access() override { return this; }
  // Why the location was last refused, for the Location page; nothing when it was not.
  Task<std::optional<std::string>> refusal() override;

  static PermissionState permission(LocationAuthorization status);
  // The first of the two that is not empty after trimming spaces and tabs, else kNoName.
  static std::string place(std::optional<std::string> city, std::optional<std::string> region);
  // "City, State, Country" (parts that are empty or repeat the one before left out) and the
  // country as the region.
  static std::string place(const std::optional<NamedPlace>& named);

 private:
  // One fix within the limit: when the limit passes, every waiting request of the fetcher fails
  // with TimedOut, so overlapping calls share one outcome.
  Task<LocationFix> located();
  Task<std::string> describe(LocationFix fix);

  std::shared_ptr<LocationFetcher> fetcher_;
  std::shared_ptr<const Gazetteer> gazetteer_;
  std::chrono::milliseconds limit_;
};

}  // namespace zulmo
