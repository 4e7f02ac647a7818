#pragma once
// Gazetteer: names the place at a coordinate from data on this machine, so that no coordinate
// leaves it. May block (it reads its data on first use); callers run it on the blocking pool.
// Thread-safety: lookups may run concurrently.

#include <optional>
#include <string>

namespace zulmo {

struct NamedPlace {
  std::string city;     // "Amsterdam"
  std::string state;    // the first-level division, "North Holland"; may be empty
  std::string country;  // "Netherlands"; may be empty
};

class Gazetteer {
 public:
  virtual ~Gazetteer() = default;
  // The named place nearest to the coordinate, or nothing when no named place is near.
  virtual std::optional<NamedPlace> nearest(double latitude, double longitude) const = 0;
};

}  // namespace zulmo
