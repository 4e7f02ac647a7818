/*
 * Implements the mac_location tool and its permission queries over a LocationFetcher and a
 * Gazetteer. A call asks for authorization, then waits for one fix under a timer of limit_. It
 * then names the nearby place on the blocking pool and returns a MacLocation with coordinates
 * rounded to two decimals and an accuracy no finer than a kilometre. Every failure becomes a
 * failure result with fixed text. The permission members turn exceptions into notRequested or
 * nothing.
 */
#include "mcpkit/integrations/location/location_provider.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

// Trims only spaces and tabs, so "  Paris\t" gives "Paris", and a string of blanks gives "".
std::string trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

nlohmann::json MacLocation::toJSON() const {
  return {{"latitude", latitude},
          {"longitude", longitude},
          {"accuracyMeters", accuracyMeters},
          {"place", place},
          {"asOf", dateText(asOf)}};
}

MacLocation MacLocation::from(const LocationFix& fix, std::string place) {
  return MacLocation{rounded(fix.latitude), rounded(fix.longitude),
                     coarseAccuracy(fix.horizontalAccuracy), std::move(place), fix.timestamp};
}

// Rounds to 0.01 degree, for example 52.3731 gives 52.37.
double MacLocation::rounded(double degrees) { return std::round(degrees * 100) / 100; }

// Examples: 35 m and NaN both give 1000; 1500.4 gives 1500. The cap at kMost keeps llround within
// the range of std::int64_t.
std::int64_t MacLocation::coarseAccuracy(double metres) {
  constexpr double kFloor = 1000;
  // An unknown accuracy (not a number, negative) is no claim of precision: report the floor.
  if (!(metres > kFloor)) return static_cast<std::int64_t>(kFloor);
  constexpr double kMost = 9.0e18;
  if (metres >= kMost) return std::numeric_limits<std::int64_t>::max();
  return std::llround(metres);
}

LocationProvider::LocationProvider(std::shared_ptr<LocationFetcher> fetcher,
                                   std::shared_ptr<const Gazetteer> gazetteer,
                                   std::chrono::milliseconds limit)
    : fetcher_(std::move(fetcher)), gazetteer_(std::move(gazetteer)), limit_(limit) {}

std::vector<ToolDefinition> LocationProvider::tools() const {
  ToolDefinition tool;
  tool.name = "mac_location";
  tool.description =
      "Find out where this computer is right now: the town or city it is in, plus its coordinates "
      "and how exact they are. Handy for weather, travel times and \"what is near me\".";
  tool.inputSchema = noArguments();
  tool.annotations = toolHints(true, std::nullopt, std::nullopt);
  return {tool};
}

Task<ToolResult> LocationProvider::call(std::string name, JSONObject) {
  if (name != "mac_location") co_return unknownTool(name);

  LocationAuthorization status = LocationAuthorization::notDetermined;
  try {
    // If asking for authorization throws, the status stays notDetermined and the call goes on; the
    // fix request then decides the outcome.
    status = co_await fetcher_->requestAuthorization();
  } catch (...) {
  }
  // notDetermined and authorized both go on to request a fix.
  if (status == LocationAuthorization::restricted)
    co_return ToolResult::failure(std::string(kRestricted));
  if (status == LocationAuthorization::denied) co_return ToolResult::failure(std::string(kDenied));

  LocationFix fix;
  std::optional<std::string> failure;
  try {
    fix = co_await located();
  } catch (const TimedOut&) {
    failure = std::string(kTimedOut);
  } catch (const LocationError& error) {
    // Refusals reported with the fix get the same fixed texts as refusals at authorization.
    switch (error.code()) {
      case LocationError::Code::denied:
        failure = std::string(kDenied);
        break;
      case LocationError::Code::restricted:
        failure = std::string(kRestricted);
        break;
      case LocationError::Code::other:
        failure = std::string(kFailed) + error.what();
        break;
    }
  } catch (const std::exception& error) {
    failure = std::string(kFailed) + error.what();
  }
  if (failure) co_return ToolResult::failure(std::move(*failure));

  std::string where = co_await describe(fix);
  co_return jsonResult(MacLocation::from(fix, std::move(where)));
}

// failPending() fails every waiter sharing the service request, not only this call. When this call
// returns first, the cancelled wait gets an error code and does nothing.
Task<LocationFix> LocationProvider::located() {
  auto executor = co_await boost::asio::this_coro::executor;
  // Destroyed, and so cancelled, when this call ends either way.
  boost::asio::steady_timer timer(executor, limit_);
  timer.async_wait([fetcher = fetcher_](const boost::system::error_code& error) {
    if (!error) fetcher->failPending(std::make_exception_ptr(TimedOut()));
  });
  co_return co_await fetcher_->current();
}

Task<std::string> LocationProvider::describe(LocationFix fix) {
  std::optional<NamedPlace> named;
  try {
    // Capturing by reference is fine because `fix` is this coroutine's parameter, and it lives
    // until the co_await returns.
    named = co_await runBlocking([&]() -> std::optional<NamedPlace> {
      return gazetteer_->nearest(fix.latitude, fix.longitude);
    });
  } catch (...) {
    // A lookup that fails names nothing; it never fails the call.
  }
  co_return place(named);
}

Task<PermissionState> LocationProvider::permissionState() {
  try {
    co_return permission(co_await fetcher_->authorizationStatus());
  } catch (...) {
    co_return PermissionState::notRequested;
  }
}

Task<PermissionState> LocationProvider::requestPermission() {
  try {
    co_return permission(co_await fetcher_->requestAuthorization());
  } catch (...) {
    co_return PermissionState::notRequested;
  }
}

Task<std::optional<std::string>> LocationProvider::refusal() {
  std::optional<std::string> why;
  try {
    why = co_await fetcher_->refusalReason();
  } catch (...) {
    why.reset();
  }
  co_return why;
}

// restricted and denied both show as denied.
PermissionState LocationProvider::permission(LocationAuthorization status) {
  switch (status) {
    case LocationAuthorization::notDetermined:
      return PermissionState::notRequested;
    case LocationAuthorization::restricted:
    case LocationAuthorization::denied:
      return PermissionState::denied;
    case LocationAuthorization::authorized:
      return PermissionState::granted;
  }
  // Reached only by a value outside the listed enumerators.
  return PermissionState::notRequested;
}

// Gives the first candidate that is not blank after trimming, city before region, or else kNoName.
std::string LocationProvider::place(std::optional<std::string> city,
                                    std::optional<std::string> region) {
  for (const auto& candidate : {city, region}) {
    if (!candidate) continue;
    std::string trimmed = trimmedSpacesAndTabs(*candidate);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(kNoName);
}

// {"Amsterdam","North Holland","Netherlands"} gives "Amsterdam, North Holland, Netherlands". Three
// equal names give just the city, since a part equal to the last one added is skipped. An empty
// state gives "city, country".
std::string LocationProvider::place(const std::optional<NamedPlace>& named) {
  if (!named) return place(std::nullopt, std::nullopt);
  const std::string parts[] = {trimmedSpacesAndTabs(named->city),
                               trimmedSpacesAndTabs(named->state),
                               trimmedSpacesAndTabs(named->country)};
  // The context belongs to a city: without a city there is only the region.
  if (parts[0].empty()) return place(std::nullopt, named->country);
  std::string city = parts[0];
  const std::string* previous = &parts[0];
  for (const std::string& part : {std::cref(parts[1]), std::cref(parts[2])}) {
    if (part.empty() || part == *previous) continue;
    city += ", " + part;
    previous = &part;
  }
  // The city is never blank here, so the country passed as the region is never used.
  return place(city, named->country);
}

}  // namespace zulmo
