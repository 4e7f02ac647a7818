#include "mcpkit/integrations/location/geoclue_location_service.h"

#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "mcpkit/integrations/location/geonames_gazetteer.h"
#include "mcpkit/integrations/location/location_provider.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";

// A private system bus with the GeoClue mock on it, and the location tool over the real service.
class GeoClueTest : public ::testing::Test {
 protected:
  void start(const std::string& parameters) {
    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    if (parameters.empty()) return;
    ASSERT_TRUE(bus_->startTemplate(ZULMO_GEOCLUE_MOCK, kGeoClue, parameters))
        << "python3-dbusmock is not installed";
  }

  ToolResult call(std::chrono::milliseconds limit = LocationProvider::kLimit) {
    LocationProvider provider(fetcher_, std::make_shared<GeonamesGazetteer>(), limit);
    return test::runTask(provider.call("mac_location", {}));
  }
  PermissionState permission() {
    LocationProvider provider(fetcher_, std::make_shared<GeonamesGazetteer>());
    return test::runTask(provider.permissionState());
  }

  std::vector<std::string> starts() {
    auto connection = DBusConnection::openAddress(bus_->address());
    Variant value = connection->property(kGeoClue, kManagerPath, kManager, "Starts", 5s);
    std::vector<std::string> list;
    for (std::size_t i = 0; i < g_variant_n_children(value.get()); ++i) {
      list.emplace_back(g_variant_get_string(value.child(i).get(), nullptr));
    }
    return list;
  }
  // The clients not deleted yet, once the stopping (done in the background) has settled.
  unsigned clientsLeft() {
    auto connection = DBusConnection::openAddress(bus_->address());
    unsigned count = 0;
    for (int i = 0; i < 500; ++i) {
      Variant value = connection->property(kGeoClue, kManagerPath, kManager, "Clients", 5s);
      count = g_variant_get_uint32(value.get());
      if (count == 0) break;
      std::this_thread::sleep_for(10ms);
    }
    return count;
  }

  test::EnvGuard env_;
  std::unique_ptr<test::PrivateBus> bus_;
  // Holds the service's D-Bus connection and background lane.
  boost::asio::io_context context_;
  std::shared_ptr<LocationFetcher> fetcher_ =
      LocationFetcher::create(std::make_shared<GeoClueLocationService>(context_.get_executor()));
};

TEST_F(GeoClueTest, AFixNamedOnThisMachine) {
  start(
      R"({"fix": {"latitude": 52.3676, "longitude": 4.9041, "accuracy": 65, "timestamp": 1746091800}})");
  if (IsSkipped()) return;
  EXPECT_EQ(permission(), PermissionState::notRequested);
  const auto result = call();
  EXPECT_FALSE(result.failed()) << *result.firstText();
  EXPECT_EQ(
      *result.firstText(),
      R"({"accuracy_meters":1000,"as_of":"2025-05-01T09:30:00Z","latitude":52.37,"longitude":4.9,"place":"Amsterdam, North Holland, Netherlands"})");
  // Asked once for permission, then once for the fix; as Zulmo, at city accuracy.
  EXPECT_EQ(starts(), (std::vector<std::string>{"zulmo 4", "zulmo 4"}));
  EXPECT_EQ(permission(), PermissionState::granted);
  EXPECT_EQ(clientsLeft(), 0u);

  // Authorized: no second ask.
  EXPECT_FALSE(call().failed());
  EXPECT_EQ(starts().size(), 3u);
  EXPECT_EQ(clientsLeft(), 0u);
}

TEST_F(GeoClueTest, RefusalsSayWho) {
  struct Case {
    const char* message;
    std::string_view text;
  };
  const Case cases[] = {
      {"Geolocation disabled for UID 1000", LocationProvider::kDenied},
      {"Agent rejected 'zulmo' for user '1000'. Please ensure that 'zulmo' has installed a valid "
       "zulmo.desktop file.",
       LocationProvider::kDenied},
      {"'zulmo' disallowed, no agent for UID 1000", LocationProvider::kRestricted},
      {"'zulmo' disallowed by configuration for UID 1000", LocationProvider::kRestricted},
  };
  for (const auto& c : cases) {
    bus_.reset();
    fetcher_ =
        LocationFetcher::create(std::make_shared<GeoClueLocationService>(context_.get_executor()));
    start(std::string(R"({"start_error": ["org.freedesktop.DBus.Error.AccessDenied", ")") +
          c.message + R"("]})");
    if (IsSkipped()) return;
    const auto result = call();
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text);
    EXPECT_EQ(permission(), PermissionState::denied);
    EXPECT_EQ(clientsLeft(), 0u);
  }
}

TEST_F(GeoClueTest, NoFixWithinTheLimit) {
  start(R"({})");
  if (IsSkipped()) return;
  const auto result = call(300ms);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(), LocationProvider::kTimedOut);
  // The client given up is stopped and deleted.
  EXPECT_EQ(clientsLeft(), 0u);
}

TEST_F(GeoClueTest, NoGeoClue) {
  start("");
  if (IsSkipped()) return;
  const auto result = call();
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(),
            "This computer could not work out where it is: GeoClue, the location service, is not "
            "running.");
  EXPECT_EQ(permission(), PermissionState::notRequested);
}

TEST(GeoClueLocationServiceTest, NoSystemBus) {
  test::EnvGuard env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  boost::asio::io_context context;
  LocationProvider provider(
      LocationFetcher::create(std::make_shared<GeoClueLocationService>(context.get_executor())),
      std::make_shared<GeonamesGazetteer>());
  const auto result = test::runTask(provider.call("mac_location", {}));
  EXPECT_EQ(*result.firstText(),
            "This computer could not work out where it is: There is no system bus to reach the "
            "location service.");
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::notRequested);
}

}  // namespace
}  // namespace zulmo
