/*
 * Tests PortalLocationService against a mocked desktop location portal on a private D-Bus, and
 * DesktopLocationService switching between it and a fallback. Each case starts its own bus, points
 * both bus addresses at it, and starts the portal mock with a JSON response code and a fix. It
 * then issues one request and blocks on Outcomes until the first result arrives. Afterwards it
 * checks the standing and refusal reason the service kept, and reads the mock's Accuracies
 * property over a second connection.
 */
#include "mcpkit/integrations/location/portal_location_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Bus name the mock template claims; also used to read the mock's property back.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";

// The first outcome of a request, waited for boundedly.
class Outcomes {
 public:
  // Keeps only the first outcome; later ones are dropped but still wake waiters. first_ is only
  // touched under mutex_, so add and wait may run on different threads.
  void add(LocationService::Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = std::move(outcome);
    changed_.notify_all();
  }
  // Waits at most 10 s and returns nullopt on timeout, which ASSERT_TRUE(outcome) then reports.
  // The predicate also covers an outcome added before wait began.
  std::optional<LocationService::Outcome> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return first_.has_value(); });
    return first_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<LocationService::Outcome> first_;
};

// Stands for GeoClue: says which one was asked.
class Fallback : public LocationService {
 public:
  // Both answers are restricted so a test can tell the fallback's answer from the portal's denied
  // or authorized.
  LocationAuthorization authorizationStatus() override { return LocationAuthorization::restricted; }
  LocationAuthorization requestAuthorization() override {
    return LocationAuthorization::restricted;
  }
  // Completes synchronously with an error and hands back no request object.
  std::unique_ptr<Request> requestLocation(Completion done) override {
    done(LocationError(LocationError::Code::other, "fallback"));
    return nullptr;
  }
};

// Response 0 gives authorized with the mock's fix, 1 gives denied with kUserRefused, and 2 gives
// restricted with kDesktopRefused.
TEST(PortalLocationService, TheDesktopsAnswerDecides) {
  struct Case {
    const char* label;
    int response;
    LocationAuthorization standing;
    std::optional<LocationError::Code> error;  // nothing: a fix
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"allowed", 0, LocationAuthorization::authorized, std::nullopt, std::nullopt},
      {"the user refused", 1, LocationAuthorization::denied, LocationError::Code::denied,
       PortalLocationService::kUserRefused},
      {"the desktop refused", 2, LocationAuthorization::restricted, LocationError::Code::restricted,
       PortalLocationService::kDesktopRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bus = test::PrivateBus::start();
    // A null bus means no daemon could be started, so the case is skipped rather than failed.
    if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
    test::EnvGuard env;
    // Both addresses point at the private bus, so the service reaches the mock whichever bus it
    // opens.
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
    // For the refusal case this yields {"response": 1, "fix": {"latitude": 52.52, ...}}; the fix
    // is sent whatever the response.
    const std::string parameters =
        R"({"response": )" + std::to_string(c.response) +
        R"(, "fix": {"latitude": 52.52, "longitude": 13.40, "accuracy": 3000}})";
    ASSERT_TRUE(bus->startTemplate(ZULMO_PORTAL_MOCK, kPortal, parameters))
        << "python3-dbusmock is not installed";

    boost::asio::io_context io;
    auto portal = std::make_shared<PortalLocationService>(io.get_executor());
    EXPECT_TRUE(portal->runs());
    // No request has been made yet, so the standing starts undetermined even with the mock
    // running.
    EXPECT_EQ(portal->authorizationStatus(), LocationAuthorization::notDetermined);

    Outcomes outcomes;
    // The returned handle stays alive while waiting and is reset at the end, so the standing
    // checks hold after the request is gone.
    auto request = portal->requestLocation([&](LocationService::Outcome o) { outcomes.add(o); });
    const auto outcome = outcomes.wait();
    ASSERT_TRUE(outcome);
    if (c.error) {
      const auto* error = std::get_if<LocationError>(&*outcome);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), *c.error);
    } else {
      const auto* fix = std::get_if<LocationFix>(&*outcome);
      ASSERT_NE(fix, nullptr);
      EXPECT_DOUBLE_EQ(fix->latitude, 52.52);
      // Latitude and accuracy are compared with the mock's 52.52 and 3000; longitude is not
      // checked.
      EXPECT_DOUBLE_EQ(fix->horizontalAccuracy, 3000);
    }
    request.reset();
    EXPECT_EQ(portal->authorizationStatus(), c.standing);
    EXPECT_EQ(portal->refusalReason(), c.why);
    // Asking again after a request returns the standing that request left.
    EXPECT_EQ(portal->requestAuthorization(), c.standing);

    // Asked for the town, never the street.
    auto control = DBusConnection::openAddress(bus->address());
    const Variant accuracies =
        control->property(kPortal, "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Location", "Accuracies", 5s);
    // Exactly two accuracies are expected, and the first must equal kCityAccuracy.
    ASSERT_EQ(g_variant_n_children(accuracies.get()), 2u);
    EXPECT_EQ(g_variant_get_uint32(accuracies.child(0).get()),
              PortalLocationService::kCityAccuracy);
  }
}

// Before the mock is on the bus, the same service answers with the fallback's restricted. After
// startTemplate it answers with the portal's denied and reason. So the choice between the two is
// made per call, not at construction.
TEST(DesktopLocationService, UsesThePortalWhereOneRuns) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  boost::asio::io_context io;
  DesktopLocationService service(std::make_shared<PortalLocationService>(io.get_executor()),
                                 std::make_shared<Fallback>());
  EXPECT_EQ(service.requestAuthorization(), LocationAuthorization::restricted);  // GeoClue's

  // The mock starts only now, after the first answer, with response 1 (the user refused).
  ASSERT_TRUE(bus->startTemplate(ZULMO_PORTAL_MOCK, kPortal, R"({"response": 1})"))
      << "python3-dbusmock is not installed";
  EXPECT_EQ(service.requestAuthorization(), LocationAuthorization::denied);
  EXPECT_EQ(service.refusalReason(), PortalLocationService::kUserRefused);
}

}  // namespace
}  // namespace zulmo
