#pragma once
// ControllerField: the names of the controller's stored fields, as observers are told them, and
// the table of the fields kept in a setting. Apart from ControllerFields (controller_fields.h) so
// that the controller's own header needs none of the fields' value types.

#include <cstdint>

// X(field, setter, type, default, key in SettingKeys): the default is the key's, shown until the
// controller has read the settings.
#define ZULMO_SETTING_FIELDS(X)                                             \
  X(port, setPort, std::uint16_t, 4590, serverPort)                         \
  X(autoStart, setAutoStart, bool, true, autoStartServer)                   \
  X(notifyOnNewClient, setNotifyOnNewClient, bool, true, notifyOnNewClient) \
  X(meshAdvertise, setMeshAdvertise, bool, true, meshAdvertise)             \
  X(meshEnabled, setMeshEnabled, bool, false, meshEnabled)

namespace zulmo {

// The name an observer is told when a field changed.
enum class ControllerField {
  state,
  relayState,
  relayIdentity,
  isRunning,
  isPaused,
  clients,
  discoveredPeers,
  pairedPeers,
  inFlight,
  token,
  lastError,
  integrations,
  usage,
  disabledTools,
  activity,
#define ZULMO_FIELD_NAME(field, setter, type, fallback, key) field,
  ZULMO_SETTING_FIELDS(ZULMO_FIELD_NAME)
#undef ZULMO_FIELD_NAME
      pendingConnections,
  connectedApps,
  pairingCode,
};

}  // namespace zulmo
