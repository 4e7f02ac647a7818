/*
 * Implements GeonamesGazetteer by brute force. towns() copies each city's coordinates and table
 * index out of libgeonames once. nearest() measures the great-circle distance to each town and
 * goes back to the library only for the winner's names. All library calls run under one
 * process-wide mutex.
 */
#include "mcpkit/integrations/location/geonames_gazetteer.h"

#include <geonames/geonames.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace zulmo {
namespace {

// The mean Earth radius, used by kilometres().
constexpr double kEarthRadiusKilometres = 6371.0088;

// libgeonames keeps its own state without locks.
std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string text(const gchar* value) { return value != nullptr ? value : ""; }

}  // namespace

// Haversine formula. For two points one degree of latitude apart on one meridian, h = sin²(0.5°),
// giving 2·R·0.5·π/180 ≈ 111.2 km. The min() keeps rounding error near antipodes from pushing
// asin's argument past 1.
double GeonamesGazetteer::kilometres(double latitude1, double longitude1, double latitude2,
                                     double longitude2) {
  constexpr double kRadians = std::numbers::pi / 180;
  const double dLatitude = (latitude2 - latitude1) * kRadians;
  const double dLongitude = (longitude2 - longitude1) * kRadians;
  const double h = std::sin(dLatitude / 2) * std::sin(dLatitude / 2) +
                   std::cos(latitude1 * kRadians) * std::cos(latitude2 * kRadians) *
                       std::sin(dLongitude / 2) * std::sin(dLongitude / 2);
  return 2 * kEarthRadiusKilometres * std::asin(std::min(1.0, std::sqrt(h)));
}

const std::vector<GeonamesGazetteer::Town>& GeonamesGazetteer::towns() const {
  // call_once loads the table exactly once, even when first lookups run concurrently. Afterwards
  // towns_ is only read, so it needs no lock.
  std::call_once(loaded_, [this] {
    std::lock_guard lock(libraryMutex());
    const gint count = geonames_get_n_cities();
    towns_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (gint i = 0; i < count; ++i) {
      GeonamesCity* city = geonames_get_city(i);
      // Null entries are skipped, but `index` keeps the library's own numbering, not the position
      // in towns_.
      if (city == nullptr) continue;
      towns_.push_back({geonames_city_get_latitude(city), geonames_city_get_longitude(city),
                        static_cast<int>(i)});
      geonames_city_free(city);
    }
  });
  return towns_;
}

std::optional<NamedPlace> GeonamesGazetteer::nearest(double latitude, double longitude) const {
  // Non-finite coordinates are rejected before the scan.
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
  const Town* best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const Town& town : towns()) {
    const double distance = kilometres(latitude, longitude, town.latitude, town.longitude);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &town;
    }
  }
  // An empty table, or a nearest town beyond kNearbyKilometres, names nothing. A town exactly at
  // 100 km still counts.
  if (best == nullptr || bestDistance > kNearbyKilometres) return std::nullopt;
  std::lock_guard lock(libraryMutex());
  // Names are fetched again by index, under the lock, only for the winning town.
  GeonamesCity* city = geonames_get_city(best->index);
  if (city == nullptr) return std::nullopt;
  NamedPlace place{text(geonames_city_get_name(city)), text(geonames_city_get_state(city)),
                   text(geonames_city_get_country(city))};
  geonames_city_free(city);
  return place;
}

}  // namespace zulmo
