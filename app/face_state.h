#pragma once
// What a face (the tray app's windows) shows of a running Zulmo, and how a face in another process
// reads it: FaceState is the controller's fields with the values derived from them, the same in
// both cases; its JSON form travels over the control socket ("face state"), without the relay
// secret and the paired computers' keys, which no window shows.
//
// The face verbs ("face ...") are what the windows ask of the controller beyond the command line's
// verbs; handleFaceCommand runs them, and every other verb through handleControlCommand, so a face
// in the same process and one attached through the control socket ask the same way.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/control_socket.h"
#include "app/controller_fields.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class ServerController;

struct FaceTool {
  std::string name;
  std::string provider;  // the id of the integration that offers it
  bool operator==(const FaceTool&) const = default;
};

struct FaceState : ControllerFields {
  std::string endpoint;
  std::string shareEndpoint;
  std::optional<std::string> publicAddress;
  // Every tool in the registry's order (never changes while running).
  std::vector<FaceTool> tools;

  // Call on the controller's strand.
  static FaceState of(const ServerController& controller);
};

// The JSON form, secrets left out; fromJSON gives nothing for a text that is not one.
nlohmann::json toJSON(const FaceState& state);
std::optional<FaceState> faceStateFromJSON(const nlohmann::json& json);

// The fields of `after` that differ from `before`, in ControllerField's order.
std::vector<ControllerField> changedFields(const ControllerFields& before,
                                           const ControllerFields& after);

inline constexpr std::string_view kFaceVerb = "face";

// Runs a face verb ("face state", "face set port 4591", "face refresh activity", "face connection
// allow|deny REQUEST", ...) or any control verb on the controller; call on its strand.
Task<ControlReply> handleFaceCommand(ServerController& controller,
                                     std::vector<std::string> arguments);

}  // namespace zulmo
