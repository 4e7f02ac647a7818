/*
 * Implements GeoClueLocationService. Each location request creates a GeoClue client, starts it,
 * and answers from the first LocationUpdated signal; the permission standing is whatever the last
 * Start showed. createClient, readFix and endClient are the D-Bus round trips. errorFor turns a
 * DBusError into the caller's LocationError, and refusedBecause turns it into the text kept for
 * refusalReason(). requestAuthorization runs a whole create, Start and end cycle only to learn
 * GeoClue's answer. requestLocation keeps its client alive in a GeoClueRequest, whose destructor
 * drops the signal subscription before it stops and deletes the client. remember() is the only
 * writer of the mutex-guarded answered_ and why_.
 */
#include "mcpkit/integrations/location/geoclue_location_service.h"

#include <glib.h>

#include <atomic>
#include <utility>

#include <boost/asio/post.hpp>

#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Bounds each ordinary round trip: CreateClient, GetClient, the property Sets, Stop, DeleteClient
// and GetAll.
constexpr std::chrono::milliseconds kCallLimit = 10s;
// Start waits for the agent, which may ask the user: asking for permission has no limit. A
// location request is bounded by its caller's limit; this only frees the thread in the end.
constexpr std::chrono::milliseconds kNoLimit{G_MAXINT};
constexpr std::chrono::milliseconds kStartLimit = 120s;

constexpr const char* kNoBus = "There is no system bus to reach the location service.";

// The order of checks matters: an access refusal is sorted first, then a missing service, and
// anything else keeps GeoClue's own text. For example, "Timeout was reached" becomes "GeoClue
// answered: Timeout was reached." with code other.
LocationError errorFor(const DBusError& error) {
  if (auto answer = GeoClueLocationService::refusal(error)) {
    return LocationError(*answer == LocationAuthorization::denied ? LocationError::Code::denied
                                                                  : LocationError::Code::restricted,
                         error.what());
  }
  if (error.serviceMissing()) {
    return LocationError(LocationError::Code::other,
                         "GeoClue, the location service, is not running.");
  }
  std::string description = "GeoClue answered: " + std::string(error.what());
  if (!description.ends_with('.')) description += '.';
  return LocationError(LocationError::Code::other, description);
}

// Writes one property of the client interface through org.freedesktop.DBus.Properties.Set. The
// value is packed into the (ssv) tuple, so callers pass a freshly built GVariant.
void setProperty(DBusConnection& bus, const std::string& client, const char* name,
                 GVariant* value) {
  bus.call(kService, client, kProperties, "Set", g_variant_new("(ssv)", kClient, name, value),
           kCallLimit);
}

// A new client of this connection, named and set to city accuracy.
std::string createClient(DBusConnection& bus) {
  Variant reply;
  try {
    reply = bus.call(kService, kManagerPath, kManager, "CreateClient", nullptr, kCallLimit).body;
  } catch (const DBusError& error) {
    // GeoClue before 2.5 has only the one client per connection.
    if (error.name() != "org.freedesktop.DBus.Error.UnknownMethod") throw;
    reply = bus.call(kService, kManagerPath, kManager, "GetClient", nullptr, kCallLimit).body;
  }
  // "&o" borrows the path from the reply, so it is copied into `client` before the reply goes out
  // of scope.
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  std::string client = path;
  // Both properties are set before any Start. A failing Set throws out of this function before the
  // path is returned.
  setProperty(bus, client, "DesktopId", g_variant_new_string(GeoClueLocationService::kDesktopId));
  setProperty(bus, client, "RequestedAccuracyLevel",
              g_variant_new_uint32(GeoClueLocationService::kCityAccuracy));
  return client;
}

// Stop and DeleteClient are tried separately, so a failed Stop does not skip the delete. Errors
// are swallowed because this runs as cleanup, from destructors and catch blocks.
void endClient(DBusConnection& bus, const std::string& client) {
  try {
    bus.call(kService, client, kClient, "Stop", nullptr, kCallLimit);
  } catch (const DBusError&) {
  }
  try {
    bus.call(kService, kManagerPath, kManager, "DeleteClient", g_variant_new("(o)", client.c_str()),
             kCallLimit);
  } catch (const DBusError&) {
    // Older GeoClue has no DeleteClient; the client goes with the connection.
  }
}

// Reads every Location property in one GetAll. A missing latitude, longitude or accuracy is an
// error. The timestamp is a (seconds, microseconds) pair, for example (100, 5) gives 100.000005 s;
// an absent or zero timestamp falls back to the current time.
LocationService::Outcome readFix(DBusConnection& bus, const std::string& path) {
  try {
    auto reply = bus.call(kService, path, kProperties, "GetAll", g_variant_new("(s)", kLocation),
                          kCallLimit);
    // GetAll replies with a one-element tuple holding the a{sv} dictionary, so child 0 is the
    // dictionary searched below.
    Variant all = reply.body.child(0);
    LocationFix fix;
    // The && chain stops at the first missing key, so `found` is true only when all three are
    // present.
    gboolean found = g_variant_lookup(all.get(), "Latitude", "d", &fix.latitude) &&
                     g_variant_lookup(all.get(), "Longitude", "d", &fix.longitude) &&
                     g_variant_lookup(all.get(), "Accuracy", "d", &fix.horizontalAccuracy);
    if (!found) {
      return LocationError(LocationError::Code::other,
                           "GeoClue gave a location without coordinates.");
    }
    guint64 seconds = 0;
    guint64 microseconds = 0;
    if (g_variant_lookup(all.get(), "Timestamp", "(tt)", &seconds, &microseconds) && seconds > 0) {
      fix.timestamp =
          TimePoint(std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds));
    } else {
      fix.timestamp = systemNow();
    }
    return fix;
  } catch (const DBusError& error) {
    return errorFor(error);
  }
}

// Shares ownership of the connection, so the bus outlives the client it must end in the
// destructor.
class GeoClueRequest : public LocationService::Request {
 public:
  explicit GeoClueRequest(std::shared_ptr<DBusConnection> bus) : bus_(std::move(bus)) {}
  ~GeoClueRequest() override {
    // The subscription goes first, so no LocationUpdated callback can run while the client is
    // being stopped and deleted.
    subscription_.reset();
    if (!client_.empty()) endClient(*bus_, client_);
  }

  std::shared_ptr<DBusConnection> bus_;
  std::string client_;
  DBusConnection::Subscription subscription_;
};

// The refusal as the Location page shows it.
std::string refusedBecause(const DBusError& error) {
  std::string why = "GeoClue refused: " + std::string(error.what());
  if (!why.ends_with('.')) why += '.';
  return why;
}

}  // namespace

GeoClueLocationService::GeoClueLocationService(boost::asio::any_io_executor io)
    : io_(std::move(io)) {}

// May return null when there is no system bus; every caller checks for that.
std::shared_ptr<DBusConnection> GeoClueLocationService::systemBus() {
  return DBusService::of(io_).bus(DBusConnection::Bus::system);
}

// Only AccessDenied counts as a refusal, classified by its message. Text containing "disallowed by
// configuration" gives restricted. The exact message "Access denied" gives nothing. Any other
// AccessDenied text gives denied.
std::optional<LocationAuthorization> GeoClueLocationService::refusal(const DBusError& error) {
  if (error.name() != kAccessDenied) return std::nullopt;
  const std::string message = error.what();
  if (message.find("disallowed by configuration") != std::string::npos ||
      message.find("no agent for UID") != std::string::npos) {
    return LocationAuthorization::restricted;
  }
  // A second Start racing the first, or a caller that is not the client's owner: no answer.
  if (message.find("already pending") != std::string::npos || message == "Access denied") {
    return std::nullopt;
  }
  return LocationAuthorization::denied;
}

// `why` defaults to nothing, so a successful Start also clears the reason of an earlier refusal.
void GeoClueLocationService::remember(LocationAuthorization answer,
                                      std::optional<std::string> why) {
  std::lock_guard lock(mutex_);
  answered_ = answer;
  why_ = std::move(why);
}

std::optional<std::string> GeoClueLocationService::refusalReason() {
  std::lock_guard lock(mutex_);
  return why_;
}

LocationAuthorization GeoClueLocationService::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return answered_.value_or(LocationAuthorization::notDetermined);
}

// Without a bus, the standing is returned unchanged. Start has no limit here because it blocks
// until the agent answers. The client is ended right away because only the answer matters. Errors
// that are no refusal, such as a missing service, leave the remembered standing as it was and
// return it.
LocationAuthorization GeoClueLocationService::requestAuthorization() {
  auto bus = systemBus();
  if (!bus) return authorizationStatus();
  std::string client;
  try {
    client = createClient(*bus);
    bus->call(kService, client, kClient, "Start", nullptr, kNoLimit);
    endClient(*bus, client);
    remember(LocationAuthorization::authorized);
    return LocationAuthorization::authorized;
  } catch (const DBusError& error) {
    if (!client.empty()) endClient(*bus, client);
    if (auto answer = refusal(error)) {
      remember(*answer, refusedBecause(error));
      return *answer;
    }
  }
  return authorizationStatus();
}

// Returns null only when there is no bus, after `done` has already been called. Otherwise it
// returns the request even when Start failed; destroying the request ends its client.
std::unique_ptr<LocationService::Request> GeoClueLocationService::requestLocation(Completion done) {
  auto bus = systemBus();
  if (!bus) {
    done(LocationError(LocationError::Code::other, kNoBus));
    return nullptr;
  }
  // Exactly one answer, whichever of the signal and a failed Start comes first.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // `answered` is shared by the signal path and the catch path. exchange lets only the first
  // caller through, so later LocationUpdated signals are dropped.
  auto answer = [done = std::move(done), answered](Outcome outcome) {
    if (!answered->exchange(true)) done(std::move(outcome));
  };
  auto request = std::make_unique<GeoClueRequest>(bus);
  try {
    request->client_ = createClient(*bus);
    // A weak pointer keeps the queued read from holding the connection alive; if the connection is
    // gone, no answer is given.
    std::weak_ptr<DBusConnection> weakBus = bus;
    auto lane = BlockingExecutors::of(io_).executor(BlockingLane::background);
    // The subscription exists before Start is called, so a signal sent right after Start is not
    // missed.
    request->subscription_ = bus->subscribe(
        "", kClient, "LocationUpdated", request->client_,
        [weakBus, answer, lane](const std::string&, const std::string&, const Variant& parameters) {
          const gchar* newPath = nullptr;
          // The signal carries the old and the new location paths. The old one is skipped by
          // passing null, and only the new one is read.
          g_variant_get(parameters.get(), "(&o&o)", nullptr, &newPath);
          // Reading the location is a round trip: not on the D-Bus thread, which delivers the
          // signals of every integration.
          boost::asio::post(lane, [weakBus, answer, path = std::string(newPath)] {
            if (auto connection = weakBus.lock()) answer(readFix(*connection, path));
          });
        });
    bus->call(kService, request->client_, kClient, "Start", nullptr, kStartLimit);
    // A Start that returns counts as authorization, even before any fix arrives.
    remember(LocationAuthorization::authorized);
  } catch (const DBusError& error) {
    if (auto refused = refusal(error)) remember(*refused, refusedBecause(error));
    // Any DBusError from creating, subscribing or starting ends in exactly one answer, and it
    // records the refusal when it is one.
    answer(errorFor(error));
  }
  return request;
}

}  // namespace zulmo
