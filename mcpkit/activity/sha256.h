#pragma once
// SHA-256 through OpenSSL, with one reusable context per object so that hashing many short lines
// costs no allocation per line. Not thread-safe: one object per thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zulmo {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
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
  evp_md_ctx_st* context_;
};

}  // namespace zulmo
