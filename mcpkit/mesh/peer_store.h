#pragma once
// PeerStore: the other machines this one may call, in peers.json beside the access
// key: a JSON array of {"name", "endpoint", "key"} objects (all strings), sorted by name ignoring
// letter case, at most one entry per name ignoring case; mode 0600 in a 0700 folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mcpkit/mesh/nearby.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {

namespace PeerStore {

// The most of peers.json that is read; a larger file reads as no peers.
inline constexpr std::size_t kMaxPeersFileBytes = std::size_t{1} << 20;

// The paired machines; empty when the file is missing, is not a regular file of at most
// kMaxPeersFileBytes (a symlink is not followed) or is not such an array. Entries that are not
// objects of three strings are skipped.
std::vector<PairedPeer> load(const std::filesystem::path& from);
// Written through `env` (null: the plain file system): folder 0700 when missing, an atomic write of
// a 0600 file; the file system's error, if any, and then the file is as it was.
std::error_code save(const std::vector<PairedPeer>& peers, const std::filesystem::path& to,
                     const StoreEnv* env = nullptr);
// Replaces any entry of the same name (ignoring case), keeps the list sorted, saves.
std::error_code pair(const PairedPeer& peer, const std::filesystem::path& in,
                     const StoreEnv* env = nullptr);
// Removes every entry of that name (ignoring case) and saves, also when nothing was removed.
std::error_code unpair(const std::string& name, const std::filesystem::path& in,
                       const StoreEnv* env = nullptr);

}  // namespace PeerStore
}  // namespace zulmo
