/*
 * Browses and announces one DNS-SD service type through avahi-daemon. Each public operation of
 * AvahiDnsSd takes the threaded poll's lock, records the wanted state in State (browsing wanted,
 * the announced name and URL) and calls State's browse() or publish(). Avahi's callbacks run on
 * the poll thread and bring the live objects in line with that state: clientEvent, browseEvent,
 * resolveEvent and groupEvent. Each found announcement gets a resolver that reads its "url" TXT
 * value and is freed once it answers, and every change sends the whole resolved set to the results
 * handler. When the client fails, everything is dropped and a new client is made that waits for
 * the daemon.
 */
#include "mcpkit/mesh/avahi_dns_sd.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace zulmo {
namespace {

// The SRV record needs a port; the computer is reached at its "url", so the port of that address
// is the honest one to give.
std::uint16_t portOf(const std::optional<std::string>& url) {
  // With no URL, or one without "://", the record carries port 0.
  if (!url) return 0;
  const auto scheme = url->find("://");
  if (scheme == std::string::npos) return 0;
  const auto hostStart = scheme + 3;
  const auto hostEnd = url->find('/', hostStart);
  const auto host = url->substr(
      hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  const auto colon = host.rfind(':');
  const auto bracket = host.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    try {
      // A written port that is not a number (stoul throws), or that lies outside 1 to 65535, gives
      // 0 rather than the scheme's default.
      const auto port = std::stoul(host.substr(colon + 1));
      if (port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
    }
    return 0;
  }
  return url->starts_with("https://") ? 443 : 80;
}

// The most announcements followed at once (each one a resolver while it is resolved).
constexpr std::size_t kMaxAnnouncements = 256;

}  // namespace

struct AvahiDnsSd::State {
  using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;  // + domain
  struct Found {
    // Non-null only while its resolver is outstanding; it is freed and cleared on an answer, on
    // removal, or in dropBrowser().
    AvahiServiceResolver* resolver = nullptr;
    // True once answered, or once no resolver could be made; report() lists only these entries.
    bool resolved = false;
    std::optional<std::string> url;
  };

  std::string serviceType;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // The last value given to onAvailability. It starts false, so setHandlers() can tell a missing
  // daemon at once.
  bool available = false;

  ResultsHandler onResults;
  AvailabilityHandler onAvailability;

  // Kept across client restarts, so clientEvent can set the browser up again when the daemon
  // returns.
  bool wantBrowsing = false;
  AvahiServiceBrowser* browser = nullptr;
  // Never grows past kMaxAnnouncements entries, as browseEvent refuses more.
  std::map<Key, Found> found;

  std::optional<std::string> advertName;  // the name in use (may be an alternative after a clash)
  // Both the TXT "url" value and the source of the SRV port through portOf().
  std::optional<std::string> advertURL;
  AvahiEntryGroup* group = nullptr;

  // All below run with the poll's lock held (on its thread, or after avahi_threaded_poll_lock).

  void report() {
    // The whole resolved set is rebuilt on every change, because ResultsHandler takes a complete
    // set rather than a change.
    if (!onResults) return;
    std::vector<BrowseResult> results;
    for (const auto& [key, entry] : found) {
      if (entry.resolved) results.push_back({std::get<2>(key), entry.url});
    }
    onResults(std::move(results));
  }

  void setAvailable(bool now) {
    // The handler is called only on a change, so repeated CONNECTING or RUNNING states are not
    // passed on twice.
    if (available == now) return;
    available = now;
    if (onAvailability) onAvailability(now);
  }

  void dropBrowser() {
    // Outstanding resolvers are freed before the browser; entries already answered hold none.
    for (auto& [key, entry] : found) {
      if (entry.resolver) avahi_service_resolver_free(entry.resolver);
    }
    found.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
  }

  void dropGroup() {
    if (group) avahi_entry_group_free(group);
    group = nullptr;
  }

  void makeClient() {
    // The return value is not kept: clientEvent stores the client, because every state change
    // passes it in.
    int error = 0;
    // NO_FAIL: a missing daemon leaves the client waiting for it instead of failing.
    avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::clientEvent, this,
                     &error);
  }

  void browse() {
    // Called from startBrowsing() and again on every RUNNING state; the browser check makes a
    // second call do nothing.
    if (!wantBrowsing || browser || !client ||
        avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
      return;
    }
    browser =
        avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.c_str(),
                                  nullptr, AvahiLookupFlags(0), &State::browseEvent, this);
  }

  void publish() {
    if (!advertName || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
      return;
    }
    // The group is made once and later reset and refilled. A republish (a new name after a clash,
    // or a new advertise()) therefore replaces the earlier entry.
    if (!group) {
      group = avahi_entry_group_new(client, &State::groupEvent, this);
      if (!group) return;
    } else {
      avahi_entry_group_reset(group);
    }
    AvahiStringList* txt = nullptr;
    if (advertURL) txt = avahi_string_list_add_pair(txt, "url", advertURL->c_str());
    // No domain or host is given, so Avahi's defaults apply to both.
    int result = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), advertName->c_str(),
        serviceType.c_str(), nullptr, nullptr, portOf(advertURL), txt);
    avahi_string_list_free(txt);
    // The name is already taken: the next alternative is tried at once.
    if (result == AVAHI_ERR_COLLISION) {
      rename();
      return;
    }
    // Any other failure leaves the group uncommitted, and nothing is announced until the next
    // publish().
    if (result >= 0) avahi_entry_group_commit(group);
  }

  // Another computer announces the same name: take Avahi's next one ("Name #2") and go again.
  void rename() {
    // The returned string is allocated by Avahi; it is copied into advertName and then freed.
    char* next = avahi_alternative_service_name(advertName->c_str());
    advertName = next;
    avahi_free(next);
    publish();
  }

  static void clientEvent(AvahiClient* client, AvahiClientState state, void* data) {
    auto* self = static_cast<State*>(data);
    self->client = client;  // also during avahi_client_new, before it returns
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->setAvailable(true);
        self->browse();
        self->publish();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host name changes; the announcement is made again once running.
        if (self->group) avahi_entry_group_reset(self->group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        self->setAvailable(false);
        break;
      case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or never answered): start over with a client that waits for it.
        self->dropBrowser();
        self->dropGroup();
        // The pointer is cleared before makeClient(), whose events set it again to the new client.
        avahi_client_free(client);
        self->client = nullptr;
        self->setAvailable(false);
        // Sends the now empty set, so listeners drop what they were shown.
        self->report();
        self->makeClient();
        break;
    }
  }

  static void browseEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char* type,
                          const char* domain, AvahiLookupResultFlags flags, void* data) {
    auto* self = static_cast<State*>(data);
    // Events other than NEW and REMOVE (all-for-now, cache exhausted, failure) leave the list as
    // it is.
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    Key key{interface, protocol, name, domain};
    if (event == AVAHI_BROWSER_REMOVE) {
      auto entry = self->found.find(key);
      // A removal of an entry never kept is ignored. Such an entry was our own, refused by name,
      // or over the bound.
      if (entry == self->found.end()) return;
      if (entry->second.resolver) avahi_service_resolver_free(entry->second.resolver);
      self->found.erase(entry);
      self->report();
      return;
    }
    // Our own announcement is skipped, as is a repeated NEW for an entry already followed.
    if ((flags & AVAHI_LOOKUP_RESULT_OUR_OWN) != 0 || self->found.contains(key)) return;
    // A name never listed costs the daemon nothing; a flood of names stops at a bound.
    if (!acceptableName(name) || self->found.size() >= kMaxAnnouncements) return;
    // The entry is inserted before the resolver is made, so resolveEvent can find it by key.
    auto& entry = self->found[key];
    entry.resolver = avahi_service_resolver_new(self->client, interface, protocol, name, type,
                                                domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                &State::resolveEvent, self);
    if (!entry.resolver) {
      entry.resolved = true;  // listed without an address
      self->report();
    }
  }

  static void resolveEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                           AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                           const char*, const char* domain, const char*, const AvahiAddress*,
                           std::uint16_t, AvahiStringList* txt, AvahiLookupResultFlags,
                           void* data) {
    auto* self = static_cast<State*>(data);
    // The resolver pointer is compared as well, so a callback from a resolver the entry no longer
    // holds changes nothing.
    auto entry = self->found.find(Key{interface, protocol, name, domain});
    if (entry == self->found.end() || entry->second.resolver != resolver) return;
    std::optional<std::string> url;
    // On a failure event, url stays empty and the entry is still listed.
    if (event == AVAHI_RESOLVER_FOUND) {
      if (AvahiStringList* pair = avahi_string_list_find(txt, "url")) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        // The value is read with its size. Key and value are allocated by Avahi and freed whether
        // or not the read succeeded.
        if (avahi_string_list_get_pair(pair, &key, &value, &size) == 0 && value) {
          url = std::string(value, size);
        }
        avahi_free(key);
        avahi_free(value);
      }
    }
    // Answered (or unresolvable for now: listed without an address): the resolver is done, so
    // that announcements never hold the daemon's objects for long. A changed announcement comes
    // back as a removal and a new one.
    avahi_service_resolver_free(resolver);
    entry->second.resolver = nullptr;
    entry->second.resolved = true;
    entry->second.url = std::move(url);
    self->report();
  }

  static void groupEvent(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<State*>(data);
    // Only a name clash is acted on. The pointer is stored before rename(), whose publish() resets
    // and reuses the group.
    if (state == AVAHI_ENTRY_GROUP_COLLISION && self->advertName) {
      self->group = group;
      self->rename();
    }
  }
};

// Callbacks from avahi_client_new here run on this thread, before the poll thread starts, so no
// lock is taken yet.
AvahiDnsSd::AvahiDnsSd(std::string serviceType) : state_(std::make_unique<State>()) {
  state_->serviceType = std::move(serviceType);
  state_->poll = avahi_threaded_poll_new();
  if (!state_->poll) throw std::runtime_error("Avahi's poll could not be made");
  state_->makeClient();
  // If the thread cannot start, the client and poll are freed before throwing, because no
  // destructor runs for a constructor that throws.
  if (avahi_threaded_poll_start(state_->poll) < 0) {
    if (state_->client) avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
    throw std::runtime_error("Avahi's poll thread could not start");
  }
}

AvahiDnsSd::~AvahiDnsSd() {
  avahi_threaded_poll_stop(state_->poll);  // joins its thread
  // With the thread stopped, no callback can run, so everything is freed without the lock.
  // Resolvers and the browser go before the client they were made on.
  state_->dropBrowser();
  state_->dropGroup();
  if (state_->client) avahi_client_free(state_->client);
  avahi_threaded_poll_free(state_->poll);
}

void AvahiDnsSd::setHandlers(ResultsHandler results, AvailabilityHandler availability) {
  avahi_threaded_poll_lock(state_->poll);
  state_->onResults = std::move(results);
  state_->onAvailability = std::move(availability);
  const bool available = state_->available;
  // Only a missing daemon is told here. A true sent while the client came up before any handler
  // was set is not repeated.
  if (!available && state_->onAvailability) state_->onAvailability(false);
  avahi_threaded_poll_unlock(state_->poll);
}

void AvahiDnsSd::startBrowsing() {
  avahi_threaded_poll_lock(state_->poll);
  state_->wantBrowsing = true;
  // Does nothing until the client is running; clientEvent calls browse() then.
  state_->browse();
  avahi_threaded_poll_unlock(state_->poll);
}

void AvahiDnsSd::stopBrowsing() {
  avahi_threaded_poll_lock(state_->poll);
  state_->wantBrowsing = false;
  // Drops the browser and all entries, so the following report() sends the empty set.
  state_->dropBrowser();
  state_->report();
  avahi_threaded_poll_unlock(state_->poll);
}

void AvahiDnsSd::advertise(std::string name, std::optional<std::string> url) {
  avahi_threaded_poll_lock(state_->poll);
  // A new name also replaces any alternative taken after an earlier clash.
  state_->advertName = std::move(name);
  state_->advertURL = std::move(url);
  state_->publish();
  avahi_threaded_poll_unlock(state_->poll);
}

void AvahiDnsSd::stopAdvertising() {
  avahi_threaded_poll_lock(state_->poll);
  state_->advertName.reset();
  state_->advertURL.reset();
  // Freeing the group withdraws the announcement; the next advertise() makes a new group.
  state_->dropGroup();
  avahi_threaded_poll_unlock(state_->poll);
}

}  // namespace zulmo
