/*
 * Asks the desktop portal for this machine's location over the session bus, and picks between that
 * portal and a fallback service. requestLocation subscribes to the Start request's Response and to
 * LocationUpdated, then creates and starts a portal session. Whichever comes first of a refusal, a
 * fix or a failed call reaches the completion, and only once. Responses are recorded under mutex_
 * by remember; authorizationStatus and refusalReason read that record, and requestAuthorization
 * waits on it. A PortalRequest owns the two subscriptions and the session path, and destroying it
 * ends both.
 */
#include "mcpkit/integrations/location/portal_location_service.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <utility>

#include "mcpkit/dbus/dbus_service.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kLocation = "org.freedesktop.portal.Location";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr std::chrono::milliseconds kCallLimit = 10s;
constexpr std::chrono::milliseconds kProbeLimit = 2s;

// Shared by every request and thread; because it is atomic, concurrent calls never get the same
// number, so tokens and the portal object paths built from them stay distinct within this process.
std::atomic<unsigned> tokens{0};

// The first call gives "zulmo1" and the next "zulmo2"; each request takes two, one for its session
// and one for its Start handle.
std::string nextToken() { return "zulmo" + std::to_string(++tokens); }

// The object path the portal gives a request or session made with `token` by this connection.
std::string portalPath(DBusConnection& bus, const char* kind, const std::string& token) {
  // The portal names the object after the caller's unique bus name, without its colon and with
  // dots as underscores: ":1.42" with kind "session" and token "zulmo3" gives
  // /org/freedesktop/portal/desktop/session/1_42/zulmo3. The path is known before any call, so the
  // Response can be subscribed to first.
  std::string sender = bus.uniqueName();
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPath) + "/" + kind + "/" + sender + "/" + token;
}

// Called only for standings other than authorized: denied becomes the user's refusal, and anything
// else becomes the desktop's.
LocationError errorOf(LocationAuthorization answer) {
  return answer == LocationAuthorization::denied
             ? LocationError(LocationError::Code::denied, PortalLocationService::kUserRefused)
             : LocationError(LocationError::Code::restricted,
                             PortalLocationService::kDesktopRefused);
}

class PortalRequest : public LocationService::Request {
 public:
  explicit PortalRequest(std::shared_ptr<DBusConnection> bus) : bus_(std::move(bus)) {}
  // Subscriptions are dropped first, so no handler runs while or after the session closes.
  // session_ stays empty unless CreateSession succeeded, so a request whose session was never made
  // sends no Close.
  ~PortalRequest() override {
    response_.reset();
    updates_.reset();
    if (session_.empty()) return;
    try {
      bus_->call(kService, session_, kSession, "Close", nullptr, kCallLimit);
    } catch (const DBusError&) {
      // Closed already: the portal ends a session whose Start was refused.
    }
  }

  std::shared_ptr<DBusConnection> bus_;
  std::string session_;
  DBusConnection::Subscription response_;
  DBusConnection::Subscription updates_;
};

}  // namespace

PortalLocationService::PortalLocationService(boost::asio::any_io_executor io,
                                             std::chrono::milliseconds answerLimit)
    : io_(std::move(io)), answerLimit_(answerLimit) {}

std::shared_ptr<DBusConnection> PortalLocationService::sessionBus() {
  return DBusService::of(io_).bus(DBusConnection::Bus::session);
}

// Probes with the short kProbeLimit; DesktopLocationService calls this before every operation, so
// each operation costs one extra round trip.
bool PortalLocationService::runs() {
  auto bus = sessionBus();
  if (!bus) return false;
  try {
    // A portal without the Location interface (a minimal backend) has no version for it.
    bus->property(kService, kPath, kLocation, "version", kProbeLimit);
    return true;
  } catch (const DBusError&) {
    return false;
  }
}

// 0 gives authorized, 1 gives denied, and 2 or any other code gives restricted.
LocationAuthorization PortalLocationService::answerOf(std::uint32_t response) {
  if (response == 0) return LocationAuthorization::authorized;
  return response == 1 ? LocationAuthorization::denied : LocationAuthorization::restricted;
}

// Counting every Response in answers_ lets requestAuthorization notice an answer even when it
// repeats the stored one, such as a second authorized.
void PortalLocationService::remember(LocationAuthorization answer, std::optional<std::string> why) {
  std::lock_guard lock(mutex_);
  answered_ = answer;
  why_ = std::move(why);
  ++answers_;
  changed_.notify_all();
}

LocationAuthorization PortalLocationService::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return answered_.value_or(LocationAuthorization::notDetermined);
}

std::optional<std::string> PortalLocationService::refusalReason() {
  std::lock_guard lock(mutex_);
  return why_;
}

LocationAuthorization PortalLocationService::requestAuthorization() {
  // The dialog's answer is the Start's Response: one request, ended as soon as it comes.
  std::uint64_t before = 0;
  {
    // answers_ is read before the request starts, so only Responses that arrive after this point
    // end the wait below.
    std::lock_guard lock(mutex_);
    before = answers_;
  }
  // Shared with the completion, which can run on another thread or before requestLocation returns;
  // it is written under mutex_ so that the wait below sees it.
  auto finished = std::make_shared<bool>(false);
  auto request = requestLocation([this, finished](const Outcome&) {
    std::lock_guard lock(mutex_);
    *finished = true;
    changed_.notify_all();
  });
  {
    std::unique_lock lock(mutex_);
    // Ends on a fix or error, on a new Response, or after answerLimit_ (five minutes by default).
    // An allowing Response passes no outcome, so only the change in answers_ shows it.
    changed_.wait_for(lock, answerLimit_, [&] { return *finished || answers_ != before; });
  }
  // Dropping the request closes the portal session, since the location itself is not needed. If no
  // Response ever came, the status returned is the earlier one, or notDetermined if none was ever
  // recorded.
  request.reset();
  return authorizationStatus();
}

std::unique_ptr<LocationService::Request> PortalLocationService::requestLocation(Completion done) {
  auto bus = sessionBus();
  // Without a session bus the completion runs at once and no request object is returned.
  if (!bus) {
    done(LocationError(LocationError::Code::other,
                       "There is no session bus to reach the desktop portal."));
    return nullptr;
  }
  // Exactly one answer, whichever of the Response, the location and a failed call comes first.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // exchange returns the old value, so only the first call of answer reaches done; later outcomes,
  // such as a fix after an error, are dropped.
  auto answer = [done = std::move(done), answered](Outcome outcome) {
    if (!answered->exchange(true)) done(std::move(outcome));
  };
  auto request = std::make_unique<PortalRequest>(bus);
  const std::string sessionToken = nextToken();
  const std::string handleToken = nextToken();
  // The session path is derived from the token before CreateSession, so the LocationUpdated
  // handler can match on it.
  const std::string session = portalPath(*bus, "session", sessionToken);
  try {
    // Subscribed before the calls, so that no answer comes before anyone listens.
    request->response_ = bus->subscribe(
        kService, kRequest, "Response", portalPath(*bus, "request", handleToken),
        [this, answer](const std::string&, const std::string&, const Variant& parameters) {
          // The Response carries a code and a results dictionary; only the code is read.
          std::uint32_t response = 2;
          g_variant_get(parameters.get(), "(u@a{sv})", &response, nullptr);
          const auto standing = answerOf(response);
          if (standing == LocationAuthorization::authorized) {
            remember(standing, std::nullopt);
            return;  // the location follows in LocationUpdated
          }
          // A refusal is stored with its sentence for refusalReason, and the same error ends the
          // request.
          const auto error = errorOf(standing);
          remember(standing, error.what());
          answer(error);
        });
    // LocationUpdated is emitted on the portal's main object for every session, so the handle in
    // the signal is compared with this request's session and signals for other sessions are
    // ignored.
    request->updates_ = bus->subscribe(
        kService, kLocation, "LocationUpdated", kPath,
        [session, answer](const std::string&, const std::string&, const Variant& parameters) {
          const gchar* handle = nullptr;
          GVariant* values = nullptr;
          g_variant_get(parameters.get(), "(&o@a{sv})", &handle, &values);
          const Variant location(values);
          if (handle == nullptr || session != handle) return;
          LocationFix fix;
          // All three numbers are required; a dictionary that lacks any of them ends the request
          // with an error rather than a partial fix.
          if (!g_variant_lookup(location.get(), "Latitude", "d", &fix.latitude) ||
              !g_variant_lookup(location.get(), "Longitude", "d", &fix.longitude) ||
              !g_variant_lookup(location.get(), "Accuracy", "d", &fix.horizontalAccuracy)) {
            answer(LocationError(LocationError::Code::other,
                                 "The desktop portal gave a location without coordinates."));
            return;
          }
          guint64 seconds = 0;
          guint64 microseconds = 0;
          // The Timestamp is a pair of seconds and microseconds since the epoch; if it is missing
          // or its seconds are zero, the current time is used instead.
          fix.timestamp =
              g_variant_lookup(location.get(), "Timestamp", "(tt)", &seconds, &microseconds) &&
                      seconds > 0
                  ? TimePoint(std::chrono::seconds(seconds) +
                              std::chrono::microseconds(microseconds))
                  : systemNow();
          answer(fix);
        });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(sessionToken.c_str()));
    // kCityAccuracy asks the portal for city-level precision only.
    g_variant_builder_add(&options, "{sv}", "accuracy", g_variant_new_uint32(kCityAccuracy));
    bus->call(kService, kPath, kLocation, "CreateSession", g_variant_new("(a{sv})", &options),
              kCallLimit);
    // Set only after CreateSession returned, so the destructor closes only a session that was
    // made.
    request->session_ = session;
    GVariantBuilder start;
    g_variant_builder_init(&start, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&start, "{sv}", "handle_token",
                          g_variant_new_string(handleToken.c_str()));
    // The empty string is the parent window; handle_token makes the Response arrive at the path
    // subscribed to above.
    bus->call(kService, kPath, kLocation, "Start",
              g_variant_new("(osa{sv})", session.c_str(), "", &start), kCallLimit);
  } catch (const DBusError& error) {
    // A DBusError whose text is "Timeout" becomes "The desktop portal answered: Timeout.", so the
    // description always ends with one period.
    std::string description = "The desktop portal answered: " + std::string(error.what());
    if (!description.ends_with('.')) description += '.';
    answer(LocationError(LocationError::Code::other, description));
  }
  // Returned even after a failed call, so when the caller destroys it the subscriptions are still
  // dropped and any session made is closed.
  return request;
}

DesktopLocationService::DesktopLocationService(std::shared_ptr<PortalLocationService> portal,
                                               std::shared_ptr<LocationService> fallback)
    : portal_(std::move(portal)), fallback_(std::move(fallback)) {}

// The choice is made again at every call, so if the portal starts or stops between calls, the
// status, the request and the refusal reason can come from different services.
LocationService& DesktopLocationService::current() {
  if (portal_->runs()) return *portal_;
  return *fallback_;
}

LocationAuthorization DesktopLocationService::authorizationStatus() {
  return current().authorizationStatus();
}

LocationAuthorization DesktopLocationService::requestAuthorization() {
  return current().requestAuthorization();
}

std::unique_ptr<LocationService::Request> DesktopLocationService::requestLocation(Completion done) {
  return current().requestLocation(std::move(done));
}

std::optional<std::string> DesktopLocationService::refusalReason() {
  return current().refusalReason();
}

}  // namespace zulmo
