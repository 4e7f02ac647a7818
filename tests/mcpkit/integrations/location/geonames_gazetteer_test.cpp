#include "mcpkit/integrations/location/geonames_gazetteer.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

TEST(GeonamesGazetteerTest, NamesTheNearestTown) {
  struct Case {
    double latitude;
    double longitude;
    const char* city;
    const char* country;
  };
  const Case cases[] = {
      {52.3676, 4.9041, "Amsterdam", "Netherlands"},
      {51.5072, -0.1276, "London", "United Kingdom"},
      {37.3230, -122.0322, "Cupertino", "United States of America"},
      {-33.8688, 151.2093, "Sydney", "Australia"},
      {78.2232, 15.6267, "Longyearbyen", "Svalbard and Jan Mayen"},
  };
  GeonamesGazetteer gazetteer;
  for (const auto& c : cases) {
    const auto place = gazetteer.nearest(c.latitude, c.longitude);
    ASSERT_TRUE(place) << c.city;
    EXPECT_EQ(place->city, c.city);
    EXPECT_EQ(place->country, c.country);
  }
  EXPECT_EQ(gazetteer.nearest(52.37, 4.90)->state, "North Holland");
}

TEST(GeonamesGazetteerTest, NothingNearNamesNothing) {
  GeonamesGazetteer gazetteer;
  EXPECT_FALSE(gazetteer.nearest(0, -30));  // the middle of the Atlantic
  EXPECT_FALSE(gazetteer.nearest(-80, 0));  // Antarctica
  EXPECT_FALSE(gazetteer.nearest(std::nan(""), 4.9));
}

TEST(GeonamesGazetteerTest, Kilometres) {
  EXPECT_NEAR(GeonamesGazetteer::kilometres(52.3676, 4.9041, 51.5072, -0.1276), 357.5, 1.0);
  EXPECT_DOUBLE_EQ(GeonamesGazetteer::kilometres(10, 20, 10, 20), 0);
}

}  // namespace
}  // namespace zulmo
