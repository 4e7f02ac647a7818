#pragma once
// SHA-256 through OpenSSL's digest primitive, with the context inside the object so that hashing
// many short lines costs no allocation per line. Not thread-safe: one object per thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zulmo {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts a new digest; update() and finish() follow.
  void reset();
  void update(std::string_view bytes);
  Digest finish();

  // The digest of `bytes` as 64 lower-case hexadecimal digits.
  static std::string hexDigest(std::string_view bytes);
  static std::string hex(const Digest& digest);
  // True when `text` is exactly the lower-case hexadecimal form of `digest`.
  static bool matchesHex(const Digest& digest, std::string_view text);

 private:
  // OpenSSL's SHA256_CTX, kept opaque here (its size is checked where it is used).
  alignas(8) std::array<unsigned char, 112> context_{};
};

}  // namespace zulmo
