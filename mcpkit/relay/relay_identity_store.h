#pragma once
// RelayIdentityStore: the relay identity's file, relay.json beside the access key (mode 0600
// in a 0700 folder), and registration of a fresh identity at the relay.
// docs/formats/relay.md describes the file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/relay/relay_identity.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {

// Whether `name` is one DNS label as the relay hands them out: 1 to 63 of a-z, 0-9 and "-".
bool isRelayName(std::string_view name);

// The JSON form: {"name": string, "secret": string, "enabled": bool}; `enabled` absent or null
// reads as true. Anything else (not an object, name or secret missing or no string, a name that is
// no isRelayName, enabled of another kind) gives nothing. Pure.
std::optional<RelayIdentity> decodeRelayIdentity(std::string_view text);
std::string encodeRelayIdentity(const RelayIdentity& identity);

namespace RelayIdentityStore {

inline constexpr auto kRegisterLimit = std::chrono::seconds(60);

// relay.json in the folder of the access key file.
std::filesystem::path url();
// The stored identity; nothing when the file is missing, unreadable, malformed, no regular file
// (a link, a FIFO, a device) or larger than 64 KiB.
std::optional<RelayIdentity> load(const std::filesystem::path& from);
// Written through `env` (null: the plain file system): the folder made 0700 when missing, an
// atomic write of a 0600 file. Returns the file system's error, if any, and then the file is as
// it was.
std::error_code save(const RelayIdentity& identity, const std::filesystem::path& to,
                     const StoreEnv* env = nullptr);
// POSTs to "{relay}/register" with no body within 60 s and decodes the answer's body whatever its
// status. Throws std::system_error on a transport failure, std::runtime_error when the body is no
// identity. Retries nothing and stores nothing.
Task<RelayIdentity> registerAt(boost::asio::any_io_executor executor, RelayEndpoint endpoint);

}  // namespace RelayIdentityStore

}  // namespace zulmo
