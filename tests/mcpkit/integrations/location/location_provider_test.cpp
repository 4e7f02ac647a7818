#include "mcpkit/integrations/location/location_provider.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/async.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// The location service as a test scripts it: the standing before and after asking, and the
// answer to a location request (at once, or later through answer()).
struct FakeService : LocationService {
  struct FakeRequest : Request {
    explicit FakeRequest(std::atomic<int>& released) : released_(released) {}
    ~FakeRequest() override { ++released_; }
    std::atomic<int>& released_;
  };

  LocationAuthorization status = LocationAuthorization::authorized;
  LocationAuthorization asked = LocationAuthorization::authorized;
  std::optional<Outcome> immediate;
  std::atomic<int> asks = 0;
  std::atomic<int> requests = 0;
  std::atomic<int> released = 0;
  std::mutex mutex;
  Completion pending;

  LocationAuthorization authorizationStatus() override { return status; }
  LocationAuthorization requestAuthorization() override {
    ++asks;
    return asked;
  }
  std::unique_ptr<Request> requestLocation(Completion done) override {
    if (immediate) {
      done(*immediate);
    } else {
      std::lock_guard lock(mutex);
      pending = std::move(done);
    }
    ++requests;
    return std::make_unique<FakeRequest>(released);
  }
  void answer(Outcome outcome) {
    while (requests == 0) std::this_thread::sleep_for(1ms);
    Completion done;
    {
      std::lock_guard lock(mutex);
      done = std::move(pending);
    }
    done(std::move(outcome));
  }
  void waitReleased(int count) {
    for (int i = 0; i < 5000 && released < count; ++i) std::this_thread::sleep_for(1ms);
  }
};

struct FakeGazetteer : Gazetteer {
  std::optional<NamedPlace> named;
  std::optional<NamedPlace> nearest(double, double) const override { return named; }
};

LocationFix fixAt(double latitude, double longitude, double accuracy) {
  return {latitude, longitude, accuracy, parseISO8601("2025-05-01T09:30:00Z").value()};
}

struct Rig {
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<FakeGazetteer> gazetteer = std::make_shared<FakeGazetteer>();
  std::shared_ptr<LocationFetcher> fetcher = LocationFetcher::create(service);

  LocationProvider provider(std::chrono::milliseconds limit = LocationProvider::kLimit) {
    return LocationProvider(fetcher, gazetteer, limit);
  }
  ToolResult call(std::chrono::milliseconds limit = LocationProvider::kLimit) {
    auto located = provider(limit);
    return test::runTask(located.call("mac_location", {}));
  }
};

TEST(LocationProviderTest, ToolAndUnknownName) {
  Rig setup;
  auto provider = setup.provider();
  EXPECT_EQ(provider.name(), "location");
  const auto tools = provider.tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(
      dumpJSON(tools[0].toJSON()),
      R"({"annotations":{"readOnlyHint":true},"description":"Find out where this computer is right now: the town or city it is in, plus its coordinates and how exact they are. Handy for weather, travel times and \"what is near me\".","inputSchema":{"properties":{},"type":"object"},"name":"mac_location"})");
  const auto result = test::runTask(provider.call("mac_place", {}));
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(), "Unknown tool \"mac_place\".");
}

TEST(LocationProviderTest, RecordIsCoarse) {
  struct Case {
    LocationFix fix;
    const char* json;
  };
  const Case cases[] = {
      {fixAt(52.3676, 4.9041, 65),
       R"({"accuracy_meters":1000,"as_of":"2025-05-01T09:30:00Z","latitude":52.37,"longitude":4.9,"place":"Amsterdam, North Holland, Netherlands"})"},
      {fixAt(-33.8688, 151.2093, 2400.6),
       R"({"accuracy_meters":2401,"as_of":"2025-05-01T09:30:00Z","latitude":-33.87,"longitude":151.21,"place":"Amsterdam, North Holland, Netherlands"})"},
      // Half away from zero, and 1000 itself is the floor.
      {fixAt(0.125, -0.125, 1000),
       R"({"accuracy_meters":1000,"as_of":"2025-05-01T09:30:00Z","latitude":0.13,"longitude":-0.13,"place":"Amsterdam, North Holland, Netherlands"})"},
      {fixAt(10, 20, 1000.5),
       R"({"accuracy_meters":1001,"as_of":"2025-05-01T09:30:00Z","latitude":10.0,"longitude":20.0,"place":"Amsterdam, North Holland, Netherlands"})"},
      // An accuracy the service did not know claims nothing better than the floor.
      {fixAt(10, 20, -1),
       R"({"accuracy_meters":1000,"as_of":"2025-05-01T09:30:00Z","latitude":10.0,"longitude":20.0,"place":"Amsterdam, North Holland, Netherlands"})"},
  };
  for (const auto& c : cases) {
    Rig setup;
    setup.service->immediate = c.fix;
    setup.gazetteer->named = NamedPlace{"Amsterdam", "North Holland", "Netherlands"};
    const auto result = setup.call();
    EXPECT_FALSE(result.failed());
    EXPECT_EQ(*result.firstText(), c.json);
  }
}

TEST(LocationProviderTest, PlaceNames) {
  struct Case {
    std::optional<NamedPlace> named;
    const char* place;
  };
  const Case cases[] = {
      {NamedPlace{"Amsterdam", "North Holland", "Netherlands"},
       "Amsterdam, North Holland, Netherlands"},
      {NamedPlace{"Berlin", "Berlin", "Germany"}, "Berlin, Germany"},
      {NamedPlace{" Longyearbyen\t", "", "Svalbard and Jan Mayen"},
       "Longyearbyen, Svalbard and Jan Mayen"},
      {NamedPlace{"Vaduz", "", ""}, "Vaduz"},
      {NamedPlace{" \t", "Somewhere", "Iceland"}, "Iceland"},
      {NamedPlace{"", "", ""}, "Somewhere the map has no name for"},
      {std::nullopt, "Somewhere the map has no name for"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocationProvider::place(c.named), c.place);
  EXPECT_EQ(LocationProvider::place(std::nullopt, std::string(" \t ")),
            "Somewhere the map has no name for");
  EXPECT_EQ(LocationProvider::place(std::string("  "), std::string("Norway")), "Norway");
}

TEST(LocationProviderTest, NoNearbyPlaceIsNotAFailure) {
  Rig setup;
  setup.service->immediate = fixAt(0, -30, 5000);
  const auto result = setup.call();
  EXPECT_FALSE(result.failed());
  EXPECT_NE(result.firstText()->find(R"("place":"Somewhere the map has no name for")"),
            std::string::npos);
}

TEST(LocationProviderTest, RefusalsAndFailures) {
  using Code = LocationError::Code;
  struct Case {
    LocationAuthorization status;
    LocationAuthorization asked;
    std::optional<LocationService::Outcome> outcome;  // none: never answers
    const char* text;
    int requests;
  };
  const std::string couldNot = "This computer could not work out where it is: ";
  const Case cases[] = {
      // Refused before any location request.
      {LocationAuthorization::notDetermined, LocationAuthorization::restricted, std::nullopt,
       LocationProvider::kRestricted.data(), 0},
      {LocationAuthorization::denied, LocationAuthorization::denied, std::nullopt,
       LocationProvider::kDenied.data(), 0},
      // Refused by the request itself.
      {LocationAuthorization::authorized, LocationAuthorization::authorized,
       LocationError(Code::denied, "Geolocation disabled for UID 1000"),
       LocationProvider::kDenied.data(), 1},
      {LocationAuthorization::authorized, LocationAuthorization::authorized,
       LocationError(Code::restricted, "no agent"), LocationProvider::kRestricted.data(), 1},
      // Nobody to ask: the request says why.
      {LocationAuthorization::notDetermined, LocationAuthorization::notDetermined,
       LocationError(Code::other, "GeoClue, the location service, is not running."),
       "This computer could not work out where it is: GeoClue, the location service, is not "
       "running.",
       1},
      {LocationAuthorization::authorized, LocationAuthorization::authorized, std::nullopt,
       LocationProvider::kTimedOut.data(), 1},
  };
  for (const auto& c : cases) {
    Rig setup;
    setup.service->status = c.status;
    setup.service->asked = c.asked;
    setup.service->immediate = c.outcome;
    const auto result = setup.call(50ms);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text);
    EXPECT_EQ(setup.service->requests, c.requests) << c.text;
    // Asked only when not authorized already.
    EXPECT_EQ(setup.service->asks, c.status == LocationAuthorization::authorized ? 0 : 1) << c.text;
    // A request nobody waits for any more is stopped.
    setup.service->waitReleased(c.requests);
    EXPECT_EQ(setup.service->released, c.requests) << c.text;
  }
}

TEST(LocationProviderTest, PermissionStates) {
  struct Case {
    LocationAuthorization status;
    LocationAuthorization asked;
    PermissionState state;
    PermissionState afterAsking;
  };
  const Case cases[] = {
      {LocationAuthorization::notDetermined, LocationAuthorization::authorized,
       PermissionState::notRequested, PermissionState::granted},
      {LocationAuthorization::notDetermined, LocationAuthorization::notDetermined,
       PermissionState::notRequested, PermissionState::notRequested},
      {LocationAuthorization::restricted, LocationAuthorization::restricted,
       PermissionState::denied, PermissionState::denied},
      {LocationAuthorization::denied, LocationAuthorization::authorized, PermissionState::denied,
       PermissionState::granted},
      {LocationAuthorization::authorized, LocationAuthorization::denied, PermissionState::granted,
       PermissionState::granted},
  };
  for (const auto& c : cases) {
    Rig setup;
    setup.service->status = c.status;
    setup.service->asked = c.asked;
    auto provider = setup.provider();
    EXPECT_EQ(test::runTask(provider.permissionState()), c.state);
    EXPECT_EQ(test::runTask(provider.requestPermission()), c.afterAsking);
  }
}

// Two waiting calls, one request to the service: the first answer serves both.
TEST(LocationFetcherTest, OverlappingCallsShareOneOutcome) {
  for (const bool timesOut : {false, true}) {
    Rig setup;
    boost::asio::io_context context;
    std::vector<std::string> outcomes;
    for (int i = 0; i < 2; ++i) {
      boost::asio::co_spawn(
          context,
          [&]() -> Task<void> {
            try {
              const LocationFix fix = co_await setup.fetcher->current();
              outcomes.push_back(std::to_string(fix.latitude).substr(0, 5));
            } catch (const LocationProvider::TimedOut&) {
              outcomes.push_back("timed out");
            }
          },
          [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
          });
    }
    context.poll();  // both are waiting now
    if (timesOut) {
      setup.fetcher->failPending(std::make_exception_ptr(LocationProvider::TimedOut()));
    } else {
      setup.service->answer(fixAt(52.37, 4.9, 10));
    }
    context.run();
    const std::string expected = timesOut ? "timed out" : "52.37";
    EXPECT_EQ(outcomes, (std::vector<std::string>{expected, expected}));
    setup.service->waitReleased(1);
    EXPECT_EQ(setup.service->released, 1);
    EXPECT_EQ(setup.service->requests, 1);
    // A late answer of the request given up finds nobody and changes nothing.
    if (timesOut) setup.service->answer(fixAt(1, 2, 3));
  }
}

}  // namespace
}  // namespace zulmo
