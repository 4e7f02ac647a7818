#include "mcpkit/activity/sha256.h"

// The one-shot primitive rather than EVP: fetching a digest through EVP loads OpenSSL's provider
// machinery, two megabytes resident in a daemon that only ever hashes with SHA-256, and its
// dispatch costs more than hashing one audit line. It runs the same assembly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

SHA256_CTX& state(std::array<unsigned char, 112>& bytes) {
  static_assert(sizeof(SHA256_CTX) <= sizeof(bytes) && alignof(SHA256_CTX) <= 8);
  return *reinterpret_cast<SHA256_CTX*>(bytes.data());
}

}  // namespace

Sha256::Sha256() { reset(); }

void Sha256::reset() { SHA256_Init(&state(context_)); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) SHA256_Update(&state(context_), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  SHA256_Final(digest.data(), &state(context_));
  return digest;
}

std::string Sha256::hexDigest(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return hex(sha.finish());
}

std::string Sha256::hex(const Digest& digest) {
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool Sha256::matchesHex(const Digest& digest, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (text.size() != digest.size() * 2) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (text[2 * i] != kDigits[digest[i] >> 4] || text[2 * i + 1] != kDigits[digest[i] & 15]) {
      return false;
    }
  }
  return true;
}

}  // namespace zulmo
