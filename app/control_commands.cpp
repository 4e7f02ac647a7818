/*
 * Holds the control verbs: their handlers, which run inside the running Zulmo against its
 * ServerController, and the verb table that ties names, help text and handlers together. On the
 * command-line side, runControlCommand lets a row's prepare step rewrite or refuse the arguments,
 * then sends them to the running instance. When nothing answers, it falls back to the row's
 * whenStoppedRun, which works on the data folder under the instance lock, or to its fixed
 * whenStopped message. Inside the instance, handleControlCommand finds the row and awaits its
 * handler. The ControlReply carries status 0 on success, 1 on failure and 2 for wrong arguments.
 */
#include "app/control_commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include <termios.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_settings.h"
#include "app/client_setup.h"
#include "app/connection_test.h"
#include "app/control_socket.h"
#include "app/controller_fields.h"
#include "app/instance_lock.h"
#include "app/providers.h"
#include "app/server_controller.h"
#include "app/verbs.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/mesh/host_name.h"
#include "mcpkit/mesh/nearby.h"
#include "mcpkit/mesh/peer_address.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {
namespace {

// Poll interval of settleRelay: with kRelayWait that is at most 150 checks.
constexpr std::chrono::milliseconds kRelayPoll{100};
// Longer than one connection attempt to a relay that answers; a relay that does not is reported
// as "Trying again" or "Connecting" and the tunnel keeps trying on its own.
constexpr std::chrono::milliseconds kRelayWait{15000};

// How long `zulmo nearby` and `zulmo pair` look for computers when nobody was looking already:
// long enough for the answers of a quiet network to arrive.
constexpr std::chrono::milliseconds kNearbyWait{3000};
// With kNearbyWait, at most 15 rounds of refresh and wait.
constexpr std::chrono::milliseconds kNearbyPoll{200};

std::string status(const ServerController& controller) {
  return statusSentence(controller.isRunning(), controller.isPaused(), controller.publicAddress());
}

// Status 2 marks a usage error, as opposed to 1 for a failed action.
ControlReply usage(const std::string& text) { return {2, text}; }

// One line from standard input, trimmed; at a terminal after `prompt` on standard error, with echo
// off while it is typed. Nothing when the line is empty or standard input ended.
std::optional<std::string> readSecretLine(const char* prompt) {
  // Reading stops at this many characters; the rest of a longer line stays unread on standard
  // input.
  constexpr std::size_t kMaxLine = 16384;
  termios saved{};
  bool hidden = false;
  // Echo is turned off only at a terminal whose attributes can be read. The prompt is written
  // there even if switching echo off then fails.
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed before the prompt. `hidden` records success, so the
    // terminal is restored only when it was changed.
    hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    std::cerr << prompt << std::flush;
  }
  std::string line;
  // Stops at end of input, at the newline or at kMaxLine.
  for (int c = std::cin.get(); c != EOF && c != '\n' && line.size() < kMaxLine;
       c = std::cin.get()) {
    line += static_cast<char>(c);
  }
  // Restores the saved settings and prints the newline that the unechoed Enter did not show.
  if (hidden) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  const auto trimmed = trim(line, kWhitespaceAndNewlines);
  // A line of only spaces counts as nothing read.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The relay's state in two lines: the public address, then the state and what it means.
std::string relayReport(const ServerController& controller) {
  const auto address = controller.publicAddress();
  // Without a public address there is no relay state worth showing, only how to get one.
  if (!address) return "Zulmo has no public address yet; get one with: zulmo relay on";
  const auto state = controller.relayState();
  return "Public address: " + *address + "\n" + relayStateTitle(state) + ": " +
         relayStatusDetail(state, controller.isRunning());
}

// Waits on the strand, up to `limit`, for the tunnel to leave the connecting state, so that the
// answer says whether it came up.
Task<void> settleRelay(ServerController& controller, std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(controller.executor());
  for (auto waited = std::chrono::milliseconds(0);
       controller.relayState() == RelayState::connecting && waited < limit; waited += kRelayPoll) {
    timer.expires_after(kRelayPoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Looks for nearby computers for the duration of the returned object; waits up to `limit` (only
// when nobody was looking already) for `until` to hold.
class NearbyLook {
 public:
  explicit NearbyLook(ServerController& controller) : controller_(controller) {
    // Read before watchNearby(true): a running server with the mesh on was already looking, so its
    // answers are in and wait() skips the pause.
    wasLooking_ = controller.meshEnabled() && controller.isRunning();
    // Paired with the destructor's watchNearby(false), so the look ends on every path out of the
    // caller.
    controller_.watchNearby(true);
  }
  ~NearbyLook() { controller_.watchNearby(false); }
  NearbyLook(const NearbyLook&) = delete;
  NearbyLook& operator=(const NearbyLook&) = delete;

  Task<void> wait(std::function<bool()> until) {
    boost::asio::steady_timer timer(controller_.executor());
    // With a limit of 0 the loop never runs, and only the final refresh happens.
    const auto limit = wasLooking_ ? std::chrono::milliseconds(0) : kNearbyWait;
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += kNearbyPoll) {
      controller_.refreshNearby();
      // A condition that holds ends the wait early. runNearby passes one that never holds, so it
      // waits the full 3 s.
      if (until()) break;
      timer.expires_after(kNearbyPoll);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // One last refresh after the loop, so the list holds the answers that came in during the final
    // wait.
    controller_.refreshNearby();
  }

 private:
  ServerController& controller_;
  bool wasLooking_ = false;
};

// A name as a single shell word, for a command people copy: quoted, a quote inside closed,
// escaped and opened again.
std::string shellQuoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Each quote becomes '\'' so it ends the quoted part, adds an escaped quote and reopens:
      // O'Brien becomes 'O'\''Brien'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string nearbyReport(const ServerController& controller) {
  std::string text = controller.meshEnabled()
                         ? "Nearby Computers is on: apps here can use the computers paired below."
                         : "Nearby Computers is off: apps here cannot use other computers, and "
                           "none are looked for. Turn it on with: zulmo nearby on";
  const auto& paired = controller.pairedPeers();
  std::vector<DiscoveredPeer> found;
  for (const auto& peer : controller.discoveredPeers()) {
    // A discovered computer with the name of a paired one is listed only once, as paired.
    const bool isPaired = std::any_of(paired.begin(), paired.end(), [&](const PairedPeer& p) {
      return sameName(p.name, peer.name);
    });
    if (!isPaired) found.push_back(peer);
  }
  if (paired.empty() && found.empty()) {
    text += "\nNo other computers found on this network yet.";
  }
  for (const auto& peer : paired) {
    const auto name = printableText(peer.name);
    // A paired computer whose address peerAddressAllowed rejects gets the command to pair with it
    // again.
    text += controller.peerAddressAllowed(peer.endpoint)
                ? "\n  " + name + ": paired"
                : "\n  " + name + ": paired, but at an address Zulmo no longer sends keys to; " +
                      "pair again with its code: zulmo pair " + shellQuoted(name);
  }
  for (const auto& peer : found) {
    const auto name = printableText(peer.name);
    // A found computer without an endpoint cannot be paired yet, so no command is offered.
    text += "\n  " + name +
            (peer.endpoint ? ": found; pair with its code: zulmo pair " + shellQuoted(name)
                           : ": found, but it has no public address yet");
  }
  if (controller.nearbyProblem()) text += "\n" + *controller.nearbyProblem();
  return text;
}

ControlReply wrongArguments(const std::string& verb) {
  return usage("zulmo " + verb + ": wrong arguments; see zulmo --help.");
}

// `allow reminders`, `deny notes`: the integration and the state it is set to; nothing for any
// other form.
std::optional<std::pair<std::string, PermissionState>> permissionArguments(
    const std::vector<std::string>& arguments) {
  // Only two words with "reminders" or "notes" pass. Any first word other than "allow" sets
  // denied, so this serves the allow and deny rows alone.
  if (arguments.size() != 2 || (arguments[1] != "reminders" && arguments[1] != "notes")) {
    return std::nullopt;
  }
  return std::pair{arguments[1],
                   arguments[0] == "allow" ? PermissionState::granted : PermissionState::denied};
}

std::string permissionAnswer(const std::string& integration, PermissionState state) {
  const std::string name = integration == "reminders" ? "Reminders" : "Notes";
  if (state == PermissionState::granted) return "Apps may now use your " + name + " through Zulmo.";
  return "Zulmo now refuses apps that ask for your " + name + ".";
}

// `zulmo allow|deny` with no Zulmo running: the answer goes straight into the data folder, under
// the instance lock, so a Zulmo starting meanwhile reads it.
ControlReply setPermissionHere(const std::vector<std::string>& arguments) {
  const auto wanted = permissionArguments(arguments);
  // The reply names the verb the user typed, allow or deny.
  if (!wanted) return wrongArguments(arguments[0]);
  const auto paths = AppPaths::fromEnvironment();
  std::optional<InstanceLock> lock;
  try {
    // The data folder is created first so the lock can be taken even in a new folder.
    if (auto error = createDirectories(paths.data)) throw std::system_error(error);
    lock = InstanceLock::acquire(paths.data);
  } catch (const std::system_error& error) {
    return {1, "zulmo: cannot open " + paths.data.string() + ": " + error.what()};
  }
  // A lock held elsewhere means a Zulmo holds it even though the socket did not answer. Writing
  // then could race with that instance.
  if (!lock) return {1, "Zulmo is running but cannot be reached from here."};
  PermissionStore store(paths.permissions(),
                        earlierUse(paths, std::make_shared<const Settings>(paths.settings())));
  // set reports failure as an error code, which is turned into the reply; nothing is thrown.
  if (auto error = store.set(wanted->first, wanted->second)) {
    return {1, "zulmo: cannot write " + paths.permissions().string() + ": " + error.message()};
  }
  return {0, permissionAnswer(wanted->first, wanted->second)};
}

// `zulmo apps`: the connected apps, then the requests waiting for an answer.
std::string appsText(const std::vector<ConnectedApp>& apps,
                     const std::vector<PendingApproval>& pending) {
  // With no connected app and no waiting request, one sentence stands for the whole list.
  if (apps.empty() && pending.empty()) return "No app is connected through a grant.";
  std::string text;
  for (const auto& app : apps) {
    if (!text.empty()) text += '\n';
    text += app.name + " (returns to " + app.redirectHost + "), connected " + iso8601(app.created) +
            ", last used " + iso8601(app.lastUsed);
  }
  for (const auto& request : pending) {
    if (!text.empty()) text += '\n';
    // The code is shown so the user can match it to the request on the other app before answering.
    text +=
        request.appName + " wants to connect to this computer. Its code is " + request.code + ".";
  }
  return text;
}

// The verbs that work on grants.json themselves when no Zulmo runs: under the instance lock, so
// none starts meanwhile.
template <class F>
ControlReply withGrantsHere(F work) {
  // Same lock steps as setPermissionHere. The lock is a local, so it is held until `work` has
  // returned.
  const auto paths = AppPaths::fromEnvironment();
  std::optional<InstanceLock> lock;
  try {
    if (auto error = createDirectories(paths.data)) throw std::system_error(error);
    lock = InstanceLock::acquire(paths.data);
  } catch (const std::system_error& error) {
    return {1, "zulmo: cannot open " + paths.data.string() + ": " + error.what()};
  }
  if (!lock) return {1, "Zulmo is running but cannot be reached from here."};
  // The server here only reads and changes grants.json through the GrantStore.
  OAuthServer server(std::make_shared<GrantStore>(paths.grants()), nullptr, nullptr);
  return work(server, paths.grants());
}

ControlReply appsHere(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return wrongArguments(arguments[0]);
  return withGrantsHere([](OAuthServer& server, const std::filesystem::path&) {
    // Nothing can be waiting without a running instance, so the pending list is empty.
    return ControlReply{0, appsText(server.connectedApps(), {})};
  });
}

std::string disconnectedText(const std::string& name) {
  return name + " is disconnected; it must be allowed again to connect.";
}

ControlReply disconnectHere(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return wrongArguments(arguments[0]);
  return withGrantsHere([&](OAuthServer& server, const std::filesystem::path& file) {
    const auto error = server.disconnectNow(arguments[1]);
    // disconnectNow reports an unknown app name as no_such_file_or_directory.
    if (error == std::errc::no_such_file_or_directory) {
      return ControlReply{1, "No connected app is named \"" + arguments[1] + "\"."};
    }
    if (error)
      return ControlReply{1, "zulmo: cannot write " + file.string() + ": " + error.message()};
    return ControlReply{0, disconnectedText(arguments[1])};
  });
}

// The control verbs' handlers (ControlHandler); each answers the forms its row names.

Task<ControlReply> runStatus(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  controller.followPausedSetting();
  std::string text = status(controller);
  // A folder problem is added as a second line under the status sentence.
  if (controller.folderProblem()) text += "\n" + *controller.folderProblem();
  co_return ControlReply{0, text};
}

Task<ControlReply> runStart(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  // start is awaited only when the server is stopped. The second check catches a start that
  // failed, and value_or("") covers a failure without a message.
  if (!controller.isRunning()) co_await controller.start();
  if (!controller.isRunning()) {
    co_return ControlReply{1, status(controller) + "\n" + controller.lastError().value_or("")};
  }
  co_return ControlReply{0, status(controller)};
}

Task<ControlReply> runStop(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  // Stopping a stopped server succeeds with its own sentence.
  if (!controller.isRunning()) co_return ControlReply{0, "Zulmo is already stopped."};
  co_await controller.stop();
  co_return ControlReply{0, "Zulmo is stopped."};
}

// The server goes first; the instance ends itself once this answer is sent (AppInstance).
Task<ControlReply> runQuit(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  // Stops the server before replying; ending the process is left to the instance after this
  // answer.
  if (controller.isRunning()) co_await controller.stop();
  co_return ControlReply{0, "Zulmo has quit."};
}

// pause and resume.
Task<ControlReply> runPause(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  // "pause" sets paused; the other verb of this handler, "resume", clears it.
  const bool pause = arguments[0] == "pause";
  // Taken before setPaused, so an error is reported only when the state was meant to change.
  // Asking for the state Zulmo already has always succeeds.
  const bool changes = controller.isPaused() != pause;
  co_await controller.setPaused(pause);
  // Not saved: it would be gone at the next start.
  if (changes && controller.lastError()) {
    co_return ControlReply{1, status(controller) + "\n" + *controller.lastError()};
  }
  co_return ControlReply{0, status(controller)};
}

Task<ControlReply> runUndo(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 2) co_return wrongArguments(arguments[0]);
  std::int64_t seq = 0;
  const auto& text = arguments[1];
  const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), seq);
  // The text must be one whole integer of at least 1: "", "0", "-3" and "5a" get the usage reply.
  if (text.empty() || error != std::errc{} || rest != text.data() + text.size() || seq < 1) {
    co_return usage("undo needs the number of an activity entry (zulmo audit list).");
  }
  const auto message = co_await controller.undo(seq);
  // undo gives no message on failure, and the reason is in lastError.
  if (!message) co_return ControlReply{1, controller.lastError().value_or("")};
  co_return ControlReply{0, *message};
}

Task<ControlReply> runTools(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  std::string text;
  for (const auto& tool : controller.registry().tools()) {
    // One line per tool, such as "off  name  (label)"; the two widths keep the names in one
    // column.
    text += (controller.registry().isDisabled(tool.name) ? "off  " : "on   ") + tool.name + "  (" +
            ServerController::toolLabel(tool.name) + ")\n";
  }
  // Drops the last newline; with no tools the text stays empty.
  if (!text.empty()) text.pop_back();
  co_return ControlReply{0, text};
}

Task<ControlReply> runTool(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 3 || (arguments[2] != "on" && arguments[2] != "off")) {
    co_return wrongArguments(arguments[0]);
  }
  const auto& name = arguments[1];
  // route returning nullptr means the registry has no tool of that name, which is a failure (1),
  // not a usage error.
  if (controller.registry().route(name) == nullptr) {
    co_return ControlReply{1, "Zulmo has no tool named \"" + name + "\"."};
  }
  co_await controller.setTool(name, arguments[2] == "on");
  if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
  std::string text = ServerController::toolLabel(name) + " is " + arguments[2] + ".";
  // Its own switch is not the one that keeps it from apps now.
  if (auto why = controller.registry().disabledRefusal(name); why && arguments[2] == "on") {
    text += " " + *why;
  }
  co_return ControlReply{0, text};
}

Task<ControlReply> runKey(ServerController& controller, std::vector<std::string> arguments) {
  // The key is replaced only with the explicit "--new", so a bare "zulmo key" does nothing.
  if (arguments.size() != 2 || arguments[1] != "--new") co_return wrongArguments(arguments[0]);
  co_await controller.regenerateKey();
  if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
  co_return ControlReply{
      0, "Zulmo has a new access key; apps set up with the old one must be given the new one."};
}

Task<ControlReply> runRelay(ServerController& controller, std::vector<std::string> arguments) {
  const auto count = arguments.size();
  if (count == 1) {
    std::string text = relayReport(controller);
    // The list of connected apps is shown only when a relay identity exists, after refreshing it
    // from the controller.
    if (controller.relayIdentity()) {
      // The connected apps, as the public-address view lists them.
      co_await controller.refreshClients();
      text += "\nConnected apps:";
      const auto now = systemNow();
      for (const auto& client : controller.clients()) {
        text += "\n  " + client.name + ": " + ClientSetup::lastSeen(client.lastSeen, now);
      }
      if (controller.clients().empty()) text += "\n  No app has talked to this computer yet.";
    }
    co_return ControlReply{0, text};
  }
  // lastError is checked twice: after asking for the address or name, and again after settleRelay,
  // since the tunnel's own start can fail.
  if (count == 2 && (arguments[1] == "on" || arguments[1] == "new-name")) {
    if (arguments[1] == "on") {
      co_await controller.getPublicAddress();
    } else {
      co_await controller.getNewName();
    }
    if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
    co_await settleRelay(controller, kRelayWait);
    // The tunnel's own start may fail too (a relayURL it cannot use).
    if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
    const bool taken = controller.relayState() == RelayState::taken;
    // "taken" still prints the report but exits 1. Other states after the wait, including still
    // connecting, exit 0.
    co_return ControlReply{taken ? 1 : 0, relayReport(controller)};
  }
  if (count == 2 && arguments[1] == "off") {
    // Without a relay identity there is nothing to turn off, so the report is the answer and the
    // status is 0.
    if (!controller.relayIdentity()) co_return ControlReply{0, relayReport(controller)};
    co_await controller.setRelayEnabled(false);
    if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
    co_return ControlReply{0, "The public address is off."};
  }
  co_return wrongArguments(arguments[0]);
}

Task<ControlReply> runTestConnection(ServerController& controller,
                                     std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  const auto result = co_await controller.testConnection();
  co_return ControlReply{result.ok ? 0 : 1, result.text};
}

Task<ControlReply> runEndpoint(ServerController& controller, std::vector<std::string> arguments) {
  // --local: the loopback address, which apps on this computer are given (zulmo setup).
  if (arguments.size() == 2 && arguments[1] == "--local") {
    // "--local" gives the loopback address; the bare verb gives shareEndpoint, which is public
    // while the tunnel is up.
    co_return ControlReply{0, controller.endpoint()};
  }
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  co_return ControlReply{0, controller.shareEndpoint()};
}

Task<ControlReply> runNearby(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() == 1) {
    // While the integration is off nothing is looked for: the list is only the paired ones.
    if (controller.meshEnabled()) {
      // Looks for the full 3 s, unless the server was already looking, before reporting.
      NearbyLook look(controller);
      co_await look.wait([] { return false; });
    } else {
      controller.refreshNearby();
    }
    co_return ControlReply{0, nearbyReport(controller)};
  }
  if (arguments.size() == 2 && (arguments[1] == "on" || arguments[1] == "off")) {
    const auto error = co_await controller.setMeshEnabled(arguments[1] == "on");
    controller.refreshNearby();
    // A failure is reported only when setMeshEnabled returned an error and lastError has text.
    // Otherwise the fresh report is the answer.
    if (error && controller.lastError()) co_return ControlReply{1, *controller.lastError()};
    co_return ControlReply{0, nearbyReport(controller)};
  }
  co_return wrongArguments(arguments[0]);
}

// What the command line sends: `pair --show`, or `pair --code CODE [NAME]` with the code it read
// from standard input (prepareMessage).
Task<ControlReply> runPair(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() == 2 && arguments[1] == kShowPairingCode) {
    // The code is refreshed first; an empty code means there is no public address to put in it.
    co_await controller.refreshPairingCode();
    const auto& code = controller.fields().pairingCode;
    if (!code) {
      co_return ControlReply{1,
                             "This computer has no public address yet, so it has no pairing code. "
                             "Get one with: zulmo relay on"};
    }
    co_return ControlReply{0, *code};
  }
  // Only the form built by preparePair gets past here: verb, kPairingCodeOption, code and an
  // optional name.
  if ((arguments.size() != 3 && arguments.size() != 4) || arguments[1] != kPairingCodeOption) {
    co_return wrongArguments(arguments[0]);
  }
  const std::string chosen = arguments.size() == 4 ? arguments[3] : std::string();
  co_await controller.pair(arguments[2], chosen);
  if (controller.lastError()) co_return ControlReply{1, *controller.lastError()};
  const auto& paired = controller.pairedPeers();
  // The name is taken from the code when it decodes, else from the name the user gave. It is used
  // to confirm that pairing left a peer of that name.
  const auto code = decodePairingCode(arguments[2]);
  const std::string name = code ? code->name : chosen;
  const auto done = std::find_if(paired.begin(), paired.end(),
                                 [&](const PairedPeer& peer) { return sameName(peer.name, name); });
  // Pairing returned no error but no such peer is listed, so the user is asked for the code again.
  if (done == paired.end())
    co_return ControlReply{1, std::string(ServerController::kNeedsPairingCode)};
  co_return ControlReply{0, "Paired with " + printableText(done->name) + " at " +
                                printableText(done->endpoint) +
                                ". Apps here can run its tools with ask_mac while Nearby "
                                "Computers is on."};
}

// The command-line side of `zulmo pair`: the code (or a new key) is read from standard input, or
// typed at a prompt that does not echo it, so it never shows in the process list or the shell's
// history; one given as an argument is refused.
std::optional<ControlReply> preparePair(std::vector<std::string>& arguments) {
  // The "--show" form carries no secret and passes through unchanged.
  if (arguments.size() == 2 && arguments[1] == kShowPairingCode) return std::nullopt;
  // An argument counts as a secret when it decodes as a pairing code, starts with "-", or is at
  // least 32 hex digits: a 64-character hex string is refused as a key.
  const bool looksSecret =
      arguments.size() >= 2 &&
      (decodePairingCode(arguments[1]) || arguments[1].starts_with("-") ||
       (arguments[1].size() >= 32 &&
        arguments[1].find_first_not_of("0123456789abcdefABCDEF") == std::string::npos));
  // A second word beyond NAME is refused as well, whatever it holds.
  if (arguments.size() > 2 || looksSecret) {
    return ControlReply{
        2,
        "zulmo pair: the pairing code or key is not taken on the command line, where other "
        "programs and the shell's history could read it. Run zulmo pair [NAME] and paste it "
        "at the prompt, or pass it on standard input: zulmo pair [NAME] < code.txt"};
  }
  const auto pasted = readSecretLine(
      "Paste the other computer's pairing code (zulmo pair --show there); it is not shown: ");
  // An empty or missing line is a failure (1), not a usage error.
  if (!pasted) return ControlReply{1, "zulmo pair: nothing was read from standard input."};
  std::vector<std::string> message{arguments[0], std::string(kPairingCodeOption), *pasted};
  if (arguments.size() == 2) message.push_back(arguments[1]);
  // Replaces the caller's arguments through the reference, so runControlCommand sends the
  // rewritten list: pair, kPairingCodeOption, code, and NAME if given.
  arguments = std::move(message);
  return std::nullopt;
}

Task<ControlReply> runPermission(ServerController& controller, std::vector<std::string> arguments) {
  const auto wanted = permissionArguments(arguments);
  if (!wanted) co_return wrongArguments(arguments[0]);
  const auto error = co_await controller.setPermission(wanted->first, wanted->second);
  // The permission has already changed in the running instance; only saving it failed.
  if (error) {
    co_return ControlReply{
        1, "zulmo: the answer holds until Zulmo quits, but could not be saved: " + error.message()};
  }
  co_return ControlReply{0, permissionAnswer(wanted->first, wanted->second)};
}

Task<ControlReply> runApps(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 1) co_return wrongArguments(arguments[0]);
  // Refreshes first so both lists reflect the grants as they are now.
  controller.refreshConnections();
  co_return ControlReply{0, appsText(controller.connectedApps(), controller.pendingConnections())};
}

Task<ControlReply> runDisconnect(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 2) co_return wrongArguments(arguments[0]);
  const auto error = co_await controller.disconnectApp(arguments[1]);
  // As in disconnectHere, an unknown app name comes back as no_such_file_or_directory.
  if (error == std::errc::no_such_file_or_directory) {
    co_return ControlReply{1, "No connected app is named \"" + arguments[1] + "\"."};
  }
  if (error) {
    co_return ControlReply{1, "zulmo: " + arguments[1] +
                                  " is disconnected until Zulmo quits, but that could not be "
                                  "saved: " +
                                  error.message()};
  }
  co_return ControlReply{0, disconnectedText(arguments[1])};
}

Task<ControlReply> runUnpair(ServerController& controller, std::vector<std::string> arguments) {
  if (arguments.size() != 2) co_return wrongArguments(arguments[0]);
  const auto error = co_await controller.unpair(arguments[1]);
  // unpair's error code only signals failure; the message comes from lastError.
  if (error) co_return ControlReply{1, controller.lastError().value_or("")};
  co_return ControlReply{0, "This computer is no longer paired with \"" + arguments[1] + "\"."};
}

using Section = VerbRow::Section;
using Kind = CommandLine::Verb;

// The order matters. verbHelp prints the rows in this order, opens a heading for each run of one
// section, and joins rows without help to the next row's line. findVerb returns the first row of a
// name, so prepare and the whenStopped fields count only there: pair's prepare sits on its first
// row. relay's help starts with a newline because "  zulmo relay [on|off|new-name]" is 31
// characters, too long to have its help beside it.
const VerbRow kVerbTable[] = {
    {.name = "",
     .arguments = "[--port N]",
     .help = "the tray app when a graphical session is present, else as\n"
             "--headless; a second launch opens the running one's settings",
     .section = Section::usage,
     .kind = Kind::headless},
    {.name = "--headless",
     .arguments = "[--port N]",
     .help = "serve until SIGINT or SIGTERM (port from the serverPort setting,\n"
             "4590 unless set; --port 0 picks a free port)",
     .section = Section::usage,
     .kind = Kind::headless},
    {.name = "--check-for-updates",
     .help = "the tray app, checking for updates at once",
     .section = Section::usage,
     .kind = Kind::headless},
    {.name = kShowSettingsVerb,
     .help = "open the settings window (starts the tray app when none runs)",
     .section = Section::usage,
     .kind = Kind::settings},
    {.name = "audit",
     .arguments = "verify",
     .help = "check the activity record's hash chain (exit status 1 when tampered)",
     .section = Section::usage,
     .kind = Kind::activity},
    {.name = "audit",
     .arguments = "list [--limit N]",
     .help = "the newest activity entries",
     .section = Section::usage,
     .kind = Kind::activity},
    {.name = "stats",
     .help = "usage per day and per tool",
     .section = Section::usage,
     .kind = Kind::activity},

    {.name = "status",
     .section = Section::control,
     .kind = Kind::control,
     .control = runStatus,
     // Nothing answers: no Zulmo at all, which is not a running one with its server stopped.
     .whenStopped = "Zulmo is not running; start it from your app menu, or with zulmo --headless.",
     .whenStoppedStatus = 0},
    {.name = "start",
     .section = Section::control,
     .kind = Kind::control,
     .control = runStart,
     .whenStopped = "Zulmo is not ready yet. Open the app and try again."},
    {.name = "stop",
     .help = "the server's state; start or stop serving",
     .section = Section::control,
     .kind = Kind::control,
     .control = runStop,
     .whenStopped = "Zulmo is already stopped.",
     .whenStoppedStatus = 0},
    {.name = kQuitVerb,
     .help = "stop the server and end the running Zulmo (the tray app too)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runQuit,
     .whenStopped = "Zulmo is not running.",
     .whenStoppedStatus = 0},
    {.name = "pause", .section = Section::control, .kind = Kind::control, .control = runPause},
    {.name = "resume",
     .help = "refuse tool calls for now, or take them again",
     .section = Section::control,
     .kind = Kind::control,
     .control = runPause},
    {.name = "undo",
     .arguments = "SEQ",
     .help = "undo one activity entry (see zulmo audit list)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runUndo},
    {.name = "tools",
     .help = "every tool, on or off",
     .section = Section::control,
     .kind = Kind::control,
     .control = runTools},
    {.name = "tool",
     .arguments = "NAME on|off",
     .help = "turn one tool on or off",
     .section = Section::control,
     .kind = Kind::control,
     .control = runTool},
    {.name = "key",
     .arguments = "--new",
     .help = "make a new access key (apps need the new one)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runKey},
    {.name = "relay",
     .arguments = "[on|off|new-name]",
     .help = "\nthe public address: its state; get it or turn it on; off; a new one",
     .section = Section::control,
     .kind = Kind::control,
     .control = runRelay},
    {.name = "test-connection",
     .help = "call mac_uptime at the address apps are given",
     .section = Section::control,
     .kind = Kind::control,
     .control = runTestConnection,
     .whenStopped = ConnectionTest::kUnreachable},
    {.name = "endpoint",
     .help = "the address apps are given (public while the tunnel is up)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runEndpoint},
    {.name = "nearby",
     .arguments = "[on|off]",
     .help = "the computers found on this network and the paired ones; turn\n"
             "the Nearby Computers tools on or off (off unless turned on)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runNearby},
    {.name = "pair",
     .arguments = "[NAME]",
     .help = "pair with another computer: paste its pairing code (read from\n"
             "standard input or typed unseen, never an argument)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runPair,
     .prepare = preparePair},
    {.name = "pair",
     .arguments = "--show",
     .help = "this computer's pairing code, to pair another computer with it",
     .section = Section::control,
     .kind = Kind::control,
     .control = runPair},
    {.name = "unpair",
     .arguments = "NAME",
     .help = "forget a paired computer",
     .section = Section::control,
     .kind = Kind::control,
     .control = runUnpair},
    {.name = "apps",
     .help = "the apps connected from anywhere (approved on this computer), and\n"
             "those waiting for Allow",
     .section = Section::control,
     .kind = Kind::control,
     .control = runApps,
     .whenStoppedRun = appsHere},
    {.name = "disconnect",
     .arguments = "NAME",
     .help = "end a connected app's grant (the access key stays as it is)",
     .section = Section::control,
     .kind = Kind::control,
     .control = runDisconnect,
     .whenStoppedRun = disconnectHere},
    {.name = "allow",
     .arguments = "reminders|notes",
     .section = Section::control,
     .kind = Kind::control,
     .control = runPermission,
     .whenStoppedRun = setPermissionHere},
    {.name = "deny",
     .arguments = "reminders|notes",
     .help = "let apps use your reminders or notes, or refuse them",
     .section = Section::control,
     .kind = Kind::control,
     .control = runPermission,
     .whenStoppedRun = setPermissionHere},

    {.name = "setup",
     .help = "each app on this computer, and whether Zulmo is in it",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "setup",
     .arguments = "APP [--run] [--remove]",
     .help = "add Zulmo to an app's user configuration; --remove takes it\n"
             "out again. APP: claude-desktop, claude-code, gemini, codex, vscode,\n"
             "cursor, zed (claude-code: its own command, printed; --run runs it)",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "setup",
     .arguments = "claude-desktop [--folder DIR]",
     .help = "Claude Desktop's configuration in DIR\n"
             "(else the claudeConfigFolder setting, else ~/.config/Claude)",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "setup",
     .arguments = "--update-all",
     .help = "give every app Zulmo is in the current key and address",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "setup",
     .arguments = "text NAME",
     .help = "the message to paste into claude, chatgpt or grok (ChatGPT\n"
             "and Grok reach Zulmo only at the public address)",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "setup",
     .arguments = "header",
     .help = "the access key as a request header (what Claude Code runs)",
     .section = Section::apps,
     .kind = Kind::setup},
    {.name = "--help", .help = "this text", .section = Section::apps, .kind = Kind::help},
    {.name = "--version",
     .help = "the version of Zulmo",
     .section = Section::apps,
     .kind = Kind::version},
};

}  // namespace

std::span<const VerbRow> verbTable() { return kVerbTable; }

// The checks run in order: stopped, then paused, then whether there is a public address.
std::string statusSentence(bool isRunning, bool isPaused,
                           const std::optional<std::string>& publicURL) {
  if (!isRunning) return "Zulmo is stopped.";
  if (isPaused) return "Zulmo is running but paused, so apps cannot do jobs right now.";
  if (!publicURL) return "Zulmo is running on this computer.";
  return "Zulmo is running and reachable at " + *publicURL + ".";
}

Task<ControlReply> handleControlCommand(ServerController& controller,
                                        std::vector<std::string> arguments) {
  // An empty list gets a usage reply rather than an index error.
  if (arguments.empty()) co_return usage("Say what Zulmo should do; see zulmo --help.");
  const auto* row = findVerb(arguments[0]);
  // Rows without a handler, such as audit, setup or settings, are wrong arguments here.
  if (row == nullptr || row->control == nullptr) co_return wrongArguments(arguments[0]);
  co_return co_await row->control(controller, std::move(arguments));
}

// `given` must hold at least the verb: at(0) throws std::out_of_range on an empty list.
int runControlCommand(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
  auto arguments = given;
  if (const auto* row = findVerb(arguments.at(0)); row != nullptr && row->prepare != nullptr) {
    // A prepare step either refuses, and its reply ends the command before anything is sent, or
    // rewrites the arguments in place.
    if (const auto refused = row->prepare(arguments)) {
      (refused->status == 0 ? out : err) << refused->text << "\n";
      return refused->status;
    }
  }
  const auto folder = appDataDirectory();
  // No reply means nothing answered at the instance's control socket for this data folder.
  const auto reply = sendToRunningInstance(folder, arguments);
  if (!reply) {
    // Another session's runtime folder, a socket that could not be made: it runs all the same.
    if (InstanceLock::isHeld(folder)) {
      err << "Zulmo is running but cannot be reached from here.\n";
      return 1;
    }
    const auto* row = findVerb(arguments.at(0));
    // whenStoppedRun wins over whenStopped, so verbs with their own work here act on the data
    // folder instead of just printing a message.
    if (row != nullptr && row->whenStoppedRun != nullptr) {
      const auto answer = row->whenStoppedRun(arguments);
      (answer.status == 0 ? out : err) << answer.text << "\n";
      return answer.status;
    }
    if (row != nullptr && !row->whenStopped.empty()) {
      (row->whenStoppedStatus == 0 ? out : err) << row->whenStopped << "\n";
      return row->whenStoppedStatus;
    }
    // The fallback for verbs with neither, such as pause or tool.
    err << "Zulmo is not running; start it with zulmo --headless.\n";
    return 1;
  }
  (reply->status == 0 ? out : err) << reply->text << "\n";
  // offerAppUpdate runs only after a new key was made successfully.
  if (reply->status == 0 && arguments.at(0) == "key") offerAppUpdate(out, err);
  if (reply->status == 0 && arguments.at(0) == kQuitVerb) {
    // Returns once the instance is gone, so that a script can start a new one right after.
    for (int i = 0; i < 300 && InstanceLock::isHeld(folder); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (InstanceLock::isHeld(folder)) {
      err << "Zulmo stopped serving but has not ended yet.\n";
      return 1;
    }
  }
  return reply->status;
}

}  // namespace zulmo
