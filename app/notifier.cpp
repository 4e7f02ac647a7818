#include "app/notifier.h"

#include <boost/asio/post.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::chrono::milliseconds kCallTimeout{5000};

// The one button of each category: its action id and title.
std::optional<std::pair<const char*, const char*>> buttonOf(const std::string& category) {
  if (category == "newClient") return std::pair{"openSettings", "Open Settings"};
  if (category == "serverPaused") return std::pair{"resume", "Resume"};
  return std::nullopt;
}

// Whether the server reads the body as markup; one that cannot say is sent plain text.
bool readsMarkup(DBusConnection& bus) {
  try {
    const auto reply =
        bus.call(kService, kPath, kInterface, "GetCapabilities", nullptr, kCallTimeout);
    const Variant list = reply.body.child(0);
    for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
      if (std::string_view(g_variant_get_string(list.child(i).get(), nullptr)) == "body-markup") {
        return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

Notifier::Notifier(const boost::asio::any_io_executor& io, ActionHandler onAction)
    : bus_(DBusService::of(io).bus(DBusConnection::Bus::session)),
      background_(BlockingExecutors::of(io).executor(BlockingLane::background)),
      onAction_(std::move(onAction)) {}

Notifier::~Notifier() { actions_.reset(); }

void Notifier::registerCategories() {
  if (!bus_ || !onAction_) return;
  actions_ =
      bus_->subscribe(kService, kInterface, "ActionInvoked", kPath,
                      [this](const std::string&, const std::string&, const Variant& parameters) {
                        std::uint32_t id = 0;
                        const gchar* action = nullptr;
                        g_variant_get(parameters.get(), "(u&s)", &id, &action);
                        std::string category;
                        {
                          std::lock_guard lock(mutex_);
                          auto it = posted_.find(id);
                          if (it == posted_.end()) return;  // someone else's notification
                          category = it->second;
                        }
                        if (category == "connectionRequest") {
                          std::string request;
                          {
                            std::lock_guard lock(mutex_);
                            request = requests_[id];
                          }
                          const std::string_view answer = action ? action : "";
                          if (answer == "allowConnection" || answer == "denyConnection") {
                            onAction_(std::string(answer) + ":" + request);
                          }
                          return;
                        }
                        // Only the category's own button acts; a click on the body ("default") does
                        // nothing.
                        const auto button = buttonOf(category);
                        if (button && action != nullptr && std::string(action) == button->first) {
                          onAction_(button->first);
                        }
                      });
}

void Notifier::newAppConnected(const std::string& name) {
  boost::asio::post(background_, [self = shared_from_this(), name] {
    // The name is the app's own word for itself: shown as given, never read as markup.
    std::string shown = repairUTF8(name);
    if (self->bus_ && readsMarkup(*self->bus_)) shown = escapeMarkup(shown);
    self->post("newClient", "New app connected",
               shown + " just connected to your computer for the first time.");
  });
}

void Notifier::connectionRequested(const std::string& app, const std::string& code,
                                   const std::string& requestId) {
  boost::asio::post(background_, [self = shared_from_this(), app, code, requestId] {
    std::string shown = repairUTF8(app);
    if (self->bus_ && readsMarkup(*self->bus_)) shown = escapeMarkup(shown);
    const auto id =
        self->post("connectionRequest", "Connect " + shown + "?",
                   shown + " wants to connect to this computer. Its code is " + code + ".");
    if (!id) return;
    std::lock_guard lock(self->mutex_);
    self->requests_[*id] = requestId;
  });
}

void Notifier::endConnectionRequest(const std::string& requestId) {
  boost::asio::post(background_, [self = shared_from_this(), requestId] {
    std::optional<std::uint32_t> shown;
    {
      std::lock_guard lock(self->mutex_);
      for (auto it = self->requests_.begin(); it != self->requests_.end(); ++it) {
        if (it->second != requestId) continue;
        shown = it->first;
        self->posted_.erase(it->first);
        self->requests_.erase(it);
        break;
      }
    }
    if (!shown || !self->bus_) return;
    try {
      self->bus_->call(kService, kPath, kInterface, "CloseNotification",
                       g_variant_new("(u)", *shown), kCallTimeout);
    } catch (const std::exception&) {
      // Already gone.
    }
  });
}

std::optional<std::uint32_t> Notifier::post(const std::string& category, const std::string& title,
                                            const std::string& body) {
  if (!bus_) return std::nullopt;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (const auto button = buttonOf(category)) {
    g_variant_builder_add(&actions, "s", button->first);
    g_variant_builder_add(&actions, "s", button->second);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (category == "connectionRequest") {
    for (const char* word : {"allowConnection", "Allow", "denyConnection", "Don't Allow"}) {
      g_variant_builder_add(&actions, "s", word);
    }
    // Stays until answered: the request waits up to ten minutes.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  }
  try {
    const auto reply = bus_->call(kService, kPath, kInterface, "Notify",
                                  g_variant_new("(susssasa{sv}i)", "Zulmo", 0u, "zulmo",
                                                title.c_str(), body.c_str(), &actions, &hints, -1),
                                  kCallTimeout);
    std::uint32_t id = 0;
    g_variant_get(reply.body.get(), "(u)", &id);
    std::lock_guard lock(mutex_);
    posted_[id] = category;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zulmo
