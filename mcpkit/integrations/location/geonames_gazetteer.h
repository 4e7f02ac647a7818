#pragma once
// GeonamesGazetteer: the towns of the GeoNames data that Debian ships with libgeonames (every
// town of 15,000 people or more, and every capital), searched for the nearest one.
//
// The coordinates are read once, on the first lookup; a lookup scans them all (a millisecond).

#include <mutex>
#include <vector>

#include "mcpkit/integrations/location/gazetteer.h"

namespace zulmo {

class GeonamesGazetteer : public Gazetteer {
 public:
  // A town farther than this names nothing: beyond it, the name would mislead more than help.
  static constexpr double kNearbyKilometres = 100;

  std::optional<NamedPlace> nearest(double latitude, double longitude) const override;

  // The great-circle distance in kilometres.
  static double kilometres(double latitude1, double longitude1, double latitude2,
                           double longitude2);

 private:
  struct Town {
    double latitude;
    double longitude;
    int index;  // into the GeoNames table
  };
  const std::vector<Town>& towns() const;

  mutable std::once_flag loaded_;
  mutable std::vector<Town> towns_;
};

}  // namespace zulmo
