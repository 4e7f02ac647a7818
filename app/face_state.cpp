/*
 * Lets a separate face process mirror the running instance over the control socket and act on it
 * through the `face` verb. FaceState::of copies the controller's stored fields and adds the
 * endpoints, the public address and the tool list. toJSON writes that snapshot as one JSON object,
 * and faceStateFromJSON reads it back, giving nothing on any malformed value. changedFields
 * compares two snapshots and names the fields an observer must be told about. handleFaceCommand
 * passes every other verb to handleControlCommand and otherwise answers the face's requests, with
 * status 2 for any request it cannot parse.
 */
#include "app/face_state.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "app/control_commands.h"
#include "app/server_controller.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {
namespace {

using nlohmann::json;

// A time travels as one whole number, its count since the clock's epoch, which timeOf turns back
// into a TimePoint through microseconds.
std::int64_t micros(TimePoint time) { return time.time_since_epoch().count(); }
TimePoint timeOf(const json& value) {
  return TimePoint(std::chrono::microseconds(value.get<std::int64_t>()));
}

// None becomes JSON null, so the key is always written. optionalTextOf reads null back as none and
// throws on any other non-string, which the reader's catch turns into no state.
json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}
std::optional<std::string> optionalTextOf(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// A day is its date as a time count plus its count, e.g. {"date": <count>, "count": 12}.
json dayJSON(const UsageSummary::Day& day) {
  return {{"date", micros(day.date)}, {"count", day.count}};
}
UsageSummary::Day dayOf(const json& value) {
  return {timeOf(value.at("date")), value.at("count").get<std::int64_t>()};
}

// Every member is written, including undoable; no undo payload is sent, so the face can only ask
// for an undo by seq.
json entryJSON(const ActivityEntry& entry) {
  return {{"seq", entry.seq},          {"time", entry.time}, {"client", entry.client},
          {"tool", entry.tool},        {"args", entry.args}, {"outcome", entry.outcome},
          {"undoable", entry.undoable}};
}
ActivityEntry entryOf(const json& value) {
  ActivityEntry entry;
  entry.seq = value.at("seq").get<std::int64_t>();
  entry.time = value.at("time").get<std::string>();
  entry.client = value.at("client").get<std::string>();
  entry.tool = value.at("tool").get<std::string>();
  entry.args = value.at("args").get<std::string>();
  entry.outcome = value.at("outcome").get<std::string>();
  entry.undoable = value.at("undoable").get<bool>();
  return entry;
}

// Reads an int and accepts only 0 through `last`. For ControllerState, whose last is paused (4),
// the value 5 throws out_of_range, and faceStateFromJSON then returns nothing.
template <class E>
E enumOf(const json& value, E last) {
  const auto number = value.get<int>();
  if (number < 0 || number > static_cast<int>(last)) throw std::out_of_range("enum");
  return static_cast<E>(number);
}

// `face set NAME on|off` and `face set port N`.
std::optional<bool> onOff(const std::string& text) {
  // Only the exact lowercase words count; "On" or "1" gives none, which the caller answers with
  // faceUsage.
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

// Status 2 is the answer to any face request whose shape or values are not understood.
ControlReply faceUsage() { return {2, "Zulmo did not understand that request."}; }

// The setter of the on/off field kept in the setting `name`, from the settings table.
using SwitchSetter = Task<std::error_code> (ServerController::*)(bool);
// Overload resolution picks this one only for a member taking bool. Any other setter, such as
// setPort with its uint16_t, falls to the template below and leaves `found` empty.
void offer(std::optional<SwitchSetter>& found, SwitchSetter setter) { found = setter; }
template <class Other>
void offer(std::optional<SwitchSetter>&, Other) {}  // not a switch
// Each row of the settings table compares its field name. "autoStart" yields
// &ServerController::setAutoStart, while "port" and unknown names yield none.
std::optional<SwitchSetter> switchSetter(std::string_view name) {
  std::optional<SwitchSetter> found;
#define ZULMO_SWITCH(field, setter, type, fallback, key) \
  if (name == #field) offer(found, &ServerController::setter);
  ZULMO_SETTING_FIELDS(ZULMO_SWITCH)
#undef ZULMO_SWITCH
  return found;
}

// A setting that could not be saved: the reason, as lastError has it.
ControlReply unsaved(const ServerController& c) { return {1, c.lastError().value_or("")}; }

// expires is sent as a time count, and pendingOf reads the members back in the same order.
json pendingJSON(const PendingApproval& request) {
  return {{"id", request.id},
          {"appName", request.appName},
          {"code", request.code},
          {"redirectHost", request.redirectHost},
          {"expires", micros(request.expires)}};
}
PendingApproval pendingOf(const json& value) {
  return {value.at("id").get<std::string>(), value.at("appName").get<std::string>(),
          value.at("code").get<std::string>(), value.at("redirectHost").get<std::string>(),
          timeOf(value.at("expires"))};
}

// created and lastUsed travel as time counts, in the order connectedOf reads them back.
json connectedJSON(const ConnectedApp& app) {
  return {{"name", app.name},
          {"clientId", app.clientId},
          {"redirectHost", app.redirectHost},
          {"created", micros(app.created)},
          {"lastUsed", micros(app.lastUsed)}};
}
ConnectedApp connectedOf(const json& value) {
  return {value.at("name").get<std::string>(), value.at("clientId").get<std::string>(),
          value.at("redirectHost").get<std::string>(), timeOf(value.at("created")),
          timeOf(value.at("lastUsed"))};
}

// A list the running Zulmo may not send (one older than this face): empty.
template <class T, class Read>
std::vector<T> listOf(const json& state, const char* name, Read read) {
  // A missing key gives an empty list, unlike the keys read with at(), whose absence makes the
  // whole state unreadable.
  std::vector<T> list;
  if (const auto found = state.find(name); found != state.end()) {
    for (const auto& item : *found) list.push_back(read(item));
  }
  return list;
}

}  // namespace

// FaceState derives from ControllerFields, so the base assignment copies every stored field at
// once. The lines after it add what the controller computes rather than stores.
FaceState FaceState::of(const ServerController& c) {
  FaceState state;
  static_cast<ControllerFields&>(state) = c.fields();
  state.endpoint = c.endpoint();
  state.shareEndpoint = c.shareEndpoint();
  state.publicAddress = c.publicAddress();
  // Each tool is paired with the name of the provider that registered it.
  for (const auto& tool : c.registry().tools()) {
    state.tools.push_back({tool.name, std::string(tool.provider->name())});
  }
  return state;
}

// Enums go out as their underlying ints, so their declaration order is part of what a face reads.
// Permissions go out as text through toString.
json toJSON(const FaceState& s) {
  json integrations = json::object();
  for (const auto& [id, fields] : s.integrations) {
    // askedBy is always written, but the reader also accepts its absence.
    integrations[id] = {{"permission", std::string(toString(fields.permission))},
                        {"choices", fields.choices},
                        {"refusal", optionalText(fields.refusal)},
                        {"askedBy", optionalText(fields.askedBy)}};
  }
  json clients = json::array();
  for (const auto& client : s.clients) {
    clients.push_back({{"name", client.name}, {"lastSeen", micros(client.lastSeen)}});
  }
  json discovered = json::array();
  for (const auto& peer : s.discoveredPeers) {
    discovered.push_back({{"name", peer.name}, {"endpoint", optionalText(peer.endpoint)}});
  }
  json paired = json::array();
  for (const auto& peer : s.pairedPeers) {
    paired.push_back({{"name", peer.name}, {"endpoint", peer.endpoint}});
  }
  json pending = json::array();
  for (const auto& request : s.pendingConnections) pending.push_back(pendingJSON(request));
  json connected = json::array();
  for (const auto& app : s.connectedApps) connected.push_back(connectedJSON(app));
  json recent = json::array();
  for (const auto& day : s.usage.recent) recent.push_back(dayJSON(day));
  json top = json::array();
  for (const auto& tool : s.usage.topTools) {
    top.push_back({{"name", tool.name}, {"count", tool.count}});
  }
  json entries = json::array();
  for (const auto& entry : s.activity.entries) entries.push_back(entryJSON(entry));
  json byClient = json::array();
  for (const auto& client : s.activity.byClient) {
    byClient.push_back({{"name", client.name}, {"count", client.count}});
  }
  json tools = json::array();
  for (const auto& tool : s.tools) {
    tools.push_back({{"name", tool.name}, {"provider", tool.provider}});
  }
  json state = {
      {"state", static_cast<int>(s.state)},
      {"relayState", static_cast<int>(s.relayState)},
      // The name and whether it is on; the secret stays with the instance.
      {"relayIdentity", s.relayIdentity ? json{{"name", s.relayIdentity->name},
                                               {"enabled", s.relayIdentity->enabled}}
                                        : json(nullptr)},
      {"isRunning", s.isRunning},
      {"isPaused", s.isPaused},
      {"clients", std::move(clients)},
      {"discoveredPeers", std::move(discovered)},
      {"nearbyProblem", optionalText(s.nearbyProblem)},
      {"pairedPeers", std::move(paired)},
      {"pairAgain", s.pairAgain},
      {"inFlight", s.inFlight},
      {"token", s.token},
      {"lastError", optionalText(s.lastError)},
      {"integrations", std::move(integrations)},
      {"usage",
       {{"total", s.usage.total},
        {"today", s.usage.today},
        {"busiestDay", s.usage.busiestDay ? dayJSON(*s.usage.busiestDay) : json(nullptr)},
        {"topTools", std::move(top)},
        {"recent", std::move(recent)}}},
      {"disabledTools", s.disabledTools},
      {"activity",
       {{"entries", std::move(entries)},
        {"byClient", std::move(byClient)},
        {"chainIntact", s.activity.chain.isIntact()},
        {"chainSeq", s.activity.chain.seq}}},
      {"portOverride", s.portOverride ? json(*s.portOverride) : json(nullptr)},
      {"pendingConnections", std::move(pending)},
      {"connectedApps", std::move(connected)},
      {"endpoint", s.endpoint},
      {"shareEndpoint", s.shareEndpoint},
      {"publicAddress", optionalText(s.publicAddress)},
      {"tools", std::move(tools)},
  };
// Each settings row adds a key named after its field, e.g. "port": 4590. The stored port goes out
// here, and portOverride goes out separately.
#define ZULMO_FIELD_JSON(field, setter, type, fallback, key) state[#field] = s.field;
  ZULMO_SETTING_FIELDS(ZULMO_FIELD_JSON)
#undef ZULMO_FIELD_JSON
  return state;
}

// Any exception becomes no state: a missing key, a wrong JSON type, or an enum out of range.
// pairAgain, pendingConnections, connectedApps and askedBy may be absent, so state sent without
// them still parses.
std::optional<FaceState> faceStateFromJSON(const json& j) {
  try {
    FaceState s;
    s.state = enumOf(j.at("state"), ControllerState::paused);
    s.relayState = enumOf(j.at("relayState"), RelayState::taken);
    if (const auto& identity = j.at("relayIdentity"); !identity.is_null()) {
      // The middle member is left empty, because toJSON never sends it.
      s.relayIdentity = RelayIdentity{
          identity.at("name").get<std::string>(), {}, identity.at("enabled").get<bool>()};
    }
    s.isRunning = j.at("isRunning").get<bool>();
    s.isPaused = j.at("isPaused").get<bool>();
    for (const auto& client : j.at("clients")) {
      s.clients.push_back({client.at("name").get<std::string>(), timeOf(client.at("lastSeen"))});
    }
    for (const auto& peer : j.at("discoveredPeers")) {
      s.discoveredPeers.push_back(
          {peer.at("name").get<std::string>(), optionalTextOf(peer.at("endpoint"))});
    }
    s.nearbyProblem = optionalTextOf(j.at("nearbyProblem"));
    for (const auto& peer : j.at("pairedPeers")) {
      // The third member of PairedPeer is left at its default, since toJSON sends only the name
      // and endpoint.
      s.pairedPeers.push_back(
          {peer.at("name").get<std::string>(), peer.at("endpoint").get<std::string>(), {}});
    }
    s.pairAgain = listOf<std::string>(j, "pairAgain",
                                      [](const json& name) { return name.get<std::string>(); });
    s.inFlight = j.at("inFlight").get<std::int64_t>();
    s.token = j.at("token").get<std::string>();
    s.lastError = optionalTextOf(j.at("lastError"));
    for (const auto& [id, fields] : j.at("integrations").items()) {
      const auto permission = permissionStateFromString(fields.at("permission").get<std::string>());
      // An unknown permission text makes the whole state unreadable, not just that integration.
      if (!permission) return std::nullopt;
      s.integrations[id] = {
          *permission, fields.at("choices").get<std::vector<std::string>>(),
          optionalTextOf(fields.at("refusal")),
          fields.contains("askedBy") ? optionalTextOf(fields.at("askedBy")) : std::nullopt};
    }
    const auto& usage = j.at("usage");
    s.usage.total = usage.at("total").get<std::int64_t>();
    s.usage.today = usage.at("today").get<std::int64_t>();
    if (!usage.at("busiestDay").is_null()) s.usage.busiestDay = dayOf(usage.at("busiestDay"));
    for (const auto& tool : usage.at("topTools")) {
      s.usage.topTools.push_back(
          {tool.at("name").get<std::string>(), tool.at("count").get<std::int64_t>()});
    }
    for (const auto& day : usage.at("recent")) s.usage.recent.push_back(dayOf(day));
    for (const auto& name : j.at("disabledTools")) s.disabledTools.insert(name.get<std::string>());
    const auto& activity = j.at("activity");
    for (const auto& entry : activity.at("entries")) {
      s.activity.entries.push_back(entryOf(entry));
    }
    for (const auto& client : activity.at("byClient")) {
      s.activity.byClient.push_back(
          {client.at("name").get<std::string>(), client.at("count").get<std::int64_t>()});
    }
    const auto chainSeq = activity.at("chainSeq").get<std::int64_t>();
    // The chain status is rebuilt from the flag and the seq, which are the only two things toJSON
    // sends of it.
    s.activity.chain = activity.at("chainIntact").get<bool>() ? ChainStatus::intact(chainSeq)
                                                              : ChainStatus::broken(chainSeq);
    if (!j.at("portOverride").is_null()) s.portOverride = j.at("portOverride").get<std::uint16_t>();
#define ZULMO_FIELD_READ(field, setter, type, fallback, key) s.field = j.at(#field).get<type>();
    ZULMO_SETTING_FIELDS(ZULMO_FIELD_READ)
#undef ZULMO_FIELD_READ
    s.pendingConnections = listOf<PendingApproval>(j, "pendingConnections", pendingOf);
    s.connectedApps = listOf<ConnectedApp>(j, "connectedApps", connectedOf);
    s.endpoint = j.at("endpoint").get<std::string>();
    s.shareEndpoint = j.at("shareEndpoint").get<std::string>();
    s.publicAddress = optionalTextOf(j.at("publicAddress"));
    for (const auto& tool : j.at("tools")) {
      s.tools.push_back(
          {tool.at("name").get<std::string>(), tool.at("provider").get<std::string>()});
    }
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Fields are compared one by one, in declaration order. nearbyProblem is folded into
// discoveredPeers and pairAgain into pairedPeers, because observers are told those together.
std::vector<ControllerField> changedFields(const ControllerFields& a, const ControllerFields& b) {
  using F = ControllerField;
  std::vector<ControllerField> changed;
  const auto check = [&](bool differs, F field) {
    if (differs) changed.push_back(field);
  };
  check(a.state != b.state, F::state);
  check(a.relayState != b.relayState, F::relayState);
  check(a.relayIdentity != b.relayIdentity, F::relayIdentity);
  check(a.isRunning != b.isRunning, F::isRunning);
  check(a.isPaused != b.isPaused, F::isPaused);
  check(a.clients != b.clients, F::clients);
  check(a.discoveredPeers != b.discoveredPeers || a.nearbyProblem != b.nearbyProblem,
        F::discoveredPeers);
  check(a.pairedPeers != b.pairedPeers || a.pairAgain != b.pairAgain, F::pairedPeers);
  check(a.inFlight != b.inFlight, F::inFlight);
  check(a.token != b.token, F::token);
  check(a.lastError != b.lastError, F::lastError);
  check(a.integrations != b.integrations, F::integrations);
  check(!(a.usage == b.usage), F::usage);
  check(a.disabledTools != b.disabledTools, F::disabledTools);
  check(!(a.activity == b.activity), F::activity);
  // The port shown is --port's while one was given.
#define ZULMO_FIELD_CHECK(field, setter, type, fallback, key) \
  check(a.field != b.field || (F::field == F::port && a.portOverride != b.portOverride), F::field);
  // The extra clause is true only on the port row. So a change of portOverride alone, e.g. 0 to
  // 5000 while port stays 4590, announces port.
  ZULMO_SETTING_FIELDS(ZULMO_FIELD_CHECK)
#undef ZULMO_FIELD_CHECK
  check(a.pendingConnections != b.pendingConnections, F::pendingConnections);
  check(a.connectedApps != b.connectedApps, F::connectedApps);
  return changed;
}

// A request whose first argument is not kFaceVerb goes to the ordinary command handler unchanged.
Task<ControlReply> handleFaceCommand(ServerController& c, std::vector<std::string> arguments) {
  if (arguments.empty() || arguments.front() != kFaceVerb) {
    co_return co_await handleControlCommand(c, std::move(arguments));
  }
  const auto count = arguments.size();
  const auto what = count > 1 ? arguments[1] : std::string();
  // The whole snapshot is answered as one line of JSON in the reply's text.
  if (what == "state" && count == 2) {
    co_return ControlReply{0, toJSON(FaceState::of(c)).dump()};
  }
  if (what == "set" && count == 4) {
    const auto& name = arguments[2];
    if (name == "port") {
      unsigned port = 0;
      const auto& text = arguments[3];
      // The whole text must parse as a number from 1 to 65535. "0", "65536", "80a" and "-1" are
      // all refused, since from_chars into an unsigned rejects a leading minus.
      const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (error != std::errc{} || rest != text.data() + text.size() || port == 0 || port > 65535) {
        co_return faceUsage();
      }
      const auto unsavedPort = co_await c.setPort(static_cast<std::uint16_t>(port));
      // A non-zero error_code means the port could not be saved; the reply carries lastError with
      // status 1.
      if (unsavedPort) co_return unsaved(c);
      co_return ControlReply{};
    }
    const auto on = onOff(arguments[3]);
    if (!on) co_return faceUsage();
    // watchNearby is not a setting; it switches watching on or off and refreshes at once, so the
    // face sees the peers without waiting.
    if (name == "watchNearby") {
      c.watchNearby(*on);
      c.refreshNearby();
      co_return ControlReply{};
    }
    const auto setter = switchSetter(name);
    if (!setter) co_return faceUsage();
    // The member pointer from the table is called on the controller, e.g. setMeshEnabled(false)
    // for `face set meshEnabled off`.
    const auto error = co_await (c.**setter)(*on);
    if (error) co_return unsaved(c);
    co_return ControlReply{};
  }
  // Parts run in the order given, and an unknown part stops with status 2 after the earlier ones
  // already ran. `refresh usage bogus` refreshes usage and then answers 2.
  if (what == "refresh" && count >= 3) {
    for (std::size_t i = 2; i < count; ++i) {
      const auto& part = arguments[i];
      if (part == "activity") {
        co_await c.refreshActivity();
      } else if (part == "clients") {
        co_await c.refreshClients();
      } else if (part == "usage") {
        co_await c.refreshUsage();
      } else if (part == "permissions") {
        co_await c.refreshPermissions();
      } else if (part == "choices") {
        co_await c.refreshChoices();
      } else if (part == "nearby") {
        // nearby and connections are started without being awaited, so the reply can come before
        // their fields change.
        c.refreshNearby();
      } else if (part == "connections") {
        c.refreshConnections();
      } else {
        co_return faceUsage();
      }
    }
    co_return ControlReply{};
  }
  // `face connection allow|deny REQUEST`: the answer to an app asking to connect.
  if (what == "connection" && count == 4) {
    // The request id is passed through as given; the verb must be exactly allow or deny.
    if (arguments[2] == "allow") {
      c.allowConnection(arguments[3]);
    } else if (arguments[2] == "deny") {
      c.denyConnection(arguments[3]);
    } else {
      co_return faceUsage();
    }
    co_return ControlReply{};
  }
  if (what == "request-access" && count == 3) {
    // Waits for the access request to finish before answering, and always answers 0.
    co_await c.requestAccess(arguments[2]);
    co_return ControlReply{};
  }
  if (what == "permission" && count == 4) {
    // The text must name a PermissionState, the same spelling the snapshot uses for permissions.
    const auto state = permissionStateFromString(arguments[3]);
    if (!state) co_return faceUsage();
    const auto error = co_await c.setPermission(arguments[2], *state);
    if (error) {
      co_return ControlReply{
          1, "The answer holds until Zulmo quits, but could not be saved: " + error.message()};
    }
    co_return ControlReply{};
  }
  if (what == "undo" && count == 3) {
    std::int64_t seq = 0;
    const auto& text = arguments[2];
    // The seq is parsed as a signed 64-bit number from the whole text; any trailing character is
    // refused.
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), seq);
    if (error != std::errc{} || rest != text.data() + text.size()) co_return faceUsage();
    const auto message = co_await c.undo(seq);
    // Activity is refreshed whether or not the undo succeeded, so the face's list shows the
    // entry's current state. No message means failure, answered with lastError and status 1.
    co_await c.refreshActivity();
    if (!message) co_return ControlReply{1, c.lastError().value_or("")};
    co_return ControlReply{0, *message};
  }
  // Any other shape, such as `face state extra` or `face undo` without a seq, is answered 2.
  co_return faceUsage();
}

}  // namespace zulmo
