#pragma once
// ControllerFields: every stored field of the ServerController in one struct. The controller keeps
// its state in one of these, and the GUI's snapshot is a copy of it, so a new field is a member
// here and its name in ControllerField, and nothing more.
//
// A field kept in a setting is one row of ZULMO_SETTING_FIELDS (app/controller_field.h) and its key
// in SettingKeys (mcpkit/core/setting_keys.h): the member, its name for observers, the
// controller's getter and setter, and its reading at start all follow from the row.
//
// The state of the integrations that ask for the user's consent is one map keyed by integration
// id, filled through the IntegrationAccess each of those providers offers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller_field.h"
#include "app/controller_state.h"
#include "mcpkit/activity/activity_report.h"
#include "mcpkit/activity/usage_summary.h"
#include "mcpkit/core/permission_state.h"
#include "mcpkit/mesh/peer.h"
#include "mcpkit/oauth/connected_app.h"
#include "mcpkit/relay/relay_identity.h"
#include "mcpkit/stores/seen_client.h"

namespace zulmo {

// One integration that asks for consent.
struct IntegrationFields {
  PermissionState permission = PermissionState::notRequested;
  // The choices of its default setting (IntegrationAccess::defaultChoices); none unless granted.
  std::vector<std::string> choices;
  // Why the system refused access when it last answered (the Location page shows it under its
  // header); none while access is not refused.
  std::optional<std::string> refusal;
  // The app whose consent question is open now (on screen, or waiting for an answer in the window
  // where no notification can ask), as shown; none while no question is open.
  std::optional<std::string> askedBy = std::nullopt;
  bool operator==(const IntegrationFields&) const = default;
};

struct ControllerFields {
  ControllerState state = ControllerState::stopped;
  RelayState relayState = RelayState::off;
  std::optional<RelayIdentity> relayIdentity;
  bool isRunning = false;
  bool isPaused = false;
  // Apps seen so far, most recent first (refreshClients()).
  std::vector<SeenClient> clients;
  // Computers found nearby, and why none can be found right now (no mDNS daemon), as of the last
  // refreshNearby(). The problem is told together with the peers, never on its own.
  std::vector<DiscoveredPeer> discoveredPeers;
  std::optional<std::string> nearbyProblem;
  // The machines this one may call, from peers.json, and the names among them whose address is
  // not one a key may be sent to (shown as needing to be paired again).
  std::vector<PairedPeer> pairedPeers;
  std::vector<std::string> pairAgain;
  std::int64_t inFlight = 0;
  std::string token;
  std::optional<std::string> lastError;
  // Why the data folder stays readable by other users (found at start); none when it is private.
  std::optional<std::string> folderProblem;
  // By integration id: one entry per provider that offers IntegrationAccess.
  std::map<std::string, IntegrationFields, std::less<>> integrations;
  // The Stats pane's figures (refreshUsage()).
  UsageSummary usage;
  std::set<std::string, std::less<>> disabledTools;
  // The newest 100 entries, without their undo payloads (refreshActivity()).
  ActivityReport activity;
  // The port given with --port for this run, which takes the place of `port` until Zulmo quits
  // (0: a free one at each start).
  std::optional<std::uint16_t> portOverride;
#define ZULMO_FIELD_MEMBER(field, setter, type, fallback, key) type field = fallback;
  ZULMO_SETTING_FIELDS(ZULMO_FIELD_MEMBER)
#undef ZULMO_FIELD_MEMBER
  // Apps asking to connect through OAuth, waiting for Allow or Don't Allow (oldest first), and
  // the apps connected through a grant (most recently used first).
  std::vector<PendingApproval> pendingConnections;
  std::vector<ConnectedApp> connectedApps;
  // This computer's pairing code as of the last refreshPairingCode(); none without a public
  // address.
  std::optional<std::string> pairingCode;

  // An integration's permission; notApplicable when it asks for none or this build lacks it.
  PermissionState permission(std::string_view id) const {
    const auto found = integrations.find(id);
    return found == integrations.end() ? PermissionState::notApplicable : found->second.permission;
  }
  // An integration's choices; none when it has none.
  const std::vector<std::string>& choices(std::string_view id) const {
    static const std::vector<std::string> none;
    const auto found = integrations.find(id);
    return found == integrations.end() ? none : found->second.choices;
  }
};

}  // namespace zulmo
