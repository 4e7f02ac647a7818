#include "mcpkit/activity/sha256.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a short line.
const EVP_MD* sha256Algorithm() {
  static const EVP_MD* const algorithm = [] {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) throw std::runtime_error("SHA-256 is not available");
    return md;
  }();
  return algorithm;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::reset() {
  if (EVP_DigestInit_ex2(context_, sha256Algorithm(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not be started");
  }
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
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
