/*
 * Pure helpers for the OAuth server: they parse form bodies and URLs, encode values into URLs,
 * check PKCE verifiers, and make random tokens, six-digit codes and token hashes. Most of the URL
 * checks rest on parseURL. The redirect URI checks, canonicalResource and originOf each parse
 * first and give false or nothing for a URL it refuses; redirectHostOf instead returns the text
 * unchanged. All of them rebuild host[:port] through authorityOf. The only outside pieces are
 * secureRandomBytes, Sha256 and boost::asio's address parsing, and no state is kept between calls.
 */
#include "mcpkit/oauth/oauth_checks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include <boost/asio/ip/address.hpp>

#include "mcpkit/activity/sha256.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {
namespace {

// This is the RFC 3986 unreserved set: percentEncode leaves exactly these characters as they are,
// and isValidCodeVerifier allows only these.
bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

std::optional<int> defaultPort(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

std::string authorityOf(const ParsedURL& url) {
  std::string out = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port && url.port != defaultPort(url.scheme)) out += ":" + std::to_string(*url.port);
  return out;
}

}  // namespace

// '+' is turned into a space before percent decoding, so %2B still decodes to a literal '+'. A
// pair without '=' gets an empty value: "a&b=1" gives {a: "", b: "1"}. A repeated name fails the
// whole form, even with the same value, because emplace does not overwrite.
std::optional<FormFields> parseForm(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    std::ranges::replace(name, '+', ' ');
    std::ranges::replace(value, '+', ' ');
    auto decodedName = percentDecode(name);
    auto decodedValue = percentDecode(value);
    if (!decodedName || !decodedValue) return std::nullopt;
    if (!fields.emplace(std::move(*decodedName), std::move(*decodedValue)).second) {
      return std::nullopt;
    }
  }
  return fields;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(static_cast<char>(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, then the low one, in upper-case hex: a space (0x20) becomes
      // %20.
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string base64URL(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

std::string s256Challenge(std::string_view verifier) {
  Sha256 sha;
  sha.update(verifier);
  const auto digest = sha.finish();
  return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool isValidCodeVerifier(std::string_view verifier) {
  return verifier.size() >= 43 && verifier.size() <= 128 &&
         std::ranges::all_of(verifier, isUnreserved);
}

bool verifyS256(std::string_view verifier, std::string_view challenge) {
  // The verifier's form is checked before hashing, so a short or malformed verifier fails even if
  // its hash would match.
  return isValidCodeVerifier(verifier) && constantTimeEquals(s256Challenge(verifier), challenge);
}

std::string randomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  secureRandomBytes(std::as_writable_bytes(std::span(raw.data(), raw.size())));
  return base64URL(raw);
}

std::string randomSixDigits() {
  // Rejection sampling keeps every code equally likely.
  for (;;) {
    std::array<std::byte, 4> bytes{};
    secureRandomBytes(bytes);
    std::uint32_t value = 0;
    for (auto b : bytes) value = (value << 8) | static_cast<std::uint32_t>(b);
    constexpr std::uint32_t kRange = 1'000'000;
    // kLimit is 4,294,000,000, the largest multiple of 1,000,000 that is not above 0xFFFFFFFF.
    // Values at or above it are drawn again, so each remainder comes from the same 4,294 values.
    constexpr std::uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % kRange);
    if (value >= kLimit) continue;
    std::string digits = std::to_string(value % kRange);
    // Pads on the left to six digits: a remainder of 42 becomes "000042".
    return std::string(6 - digits.size(), '0') + digits;
  }
}

std::string tokenHash(std::string_view token) { return Sha256::hexDigest(token); }

std::optional<ParsedURL> parseURL(std::string_view url) {
  if (url.empty() || url.size() > 2048) return std::nullopt;
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  ParsedURL parsed;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  parsed.scheme = lower(url.substr(0, schemeEnd));
  if (!std::ranges::all_of(parsed.scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parsed.fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    parsed.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) parsed.path = std::string(rest.substr(slash));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host = lower(authority.substr(1, close - 1));
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(parsed.host, ec);
    if (ec) return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    parsed.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
    if (parsed.host.empty() || !std::ranges::all_of(parsed.host, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_';
        })) {
      return std::nullopt;
    }
  }
  // Allowing at most five digits keeps stoi from overflowing; the range check then refuses 0 and
  // values such as 99999.
  if (!portText.empty()) {
    if (portText.size() > 5 ||
        !std::ranges::all_of(portText, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int port = std::stoi(std::string(portText));
    if (port < 1 || port > 65535) return std::nullopt;
    parsed.port = port;
  }
  return parsed;
}

bool isLoopbackName(std::string_view host) {
  // This is an exact match, so it relies on parseURL's lower-casing; no other name is resolved, so
  // a subdomain of localhost does not count as loopback.
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool isAcceptableRedirectURI(std::string_view uri) {
  const auto url = parseURL(uri);
  if (!url || url->fragment) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && isLoopbackName(url->host);
}

bool redirectURIMatches(std::string_view registered, std::string_view requested) {
  if (registered == requested) return true;
  const auto a = parseURL(registered);
  const auto b = parseURL(requested);
  if (!a || !b || a->fragment || b->fragment) return false;
  return a->scheme == "http" && b->scheme == "http" && isLoopbackName(a->host) &&
         a->host == b->host && a->path == b->path && a->query == b->query;
}

std::string redirectHostOf(std::string_view uri) {
  const auto url = parseURL(uri);
  return url ? authorityOf(*url) : std::string(uri);
}

std::string withQueryParameters(std::string_view uri,
                                const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out(uri.substr(0, uri.find('#')));
  char separator = out.find('?') == std::string::npos ? '?' : '&';
  if (separator == '&' && (out.back() == '?' || out.back() == '&')) separator = '\0';
  for (const auto& [name, value] : params) {
    if (separator != '\0') out += separator;
    separator = '&';
    out += percentEncode(name);
    out += '=';
    out += percentEncode(value);
  }
  return out;
}

std::optional<std::string> canonicalResource(std::string_view resource) {
  const auto url = parseURL(resource);
  if (!url || url->fragment || (url->scheme != "https" && url->scheme != "http")) {
    return std::nullopt;
  }
  std::string path = url->path;
  if (path.ends_with('/')) path.pop_back();
  std::string out = url->scheme + "://" + authorityOf(*url) + path;
  if (url->query) out += "?" + *url->query;
  return out;
}

bool isPublicAddress(std::string_view text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return false;
  if (address.is_v4()) {
    const auto v = address.to_v4().to_uint();
    struct Block {
      std::uint32_t base;
      int bits;
    };
    static constexpr Block kRefused[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    return std::ranges::none_of(kRefused, [v](const Block& block) {
      // A block of n bits keeps the top n bits of the address: 8 bits gives the mask 0xFF000000,
      // which compares the first octet alone.
      const std::uint32_t mask = 0xFFFFFFFFu << (32 - block.bits);
      return (v & mask) == block.base;
    });
  }
  const auto bytes = address.to_v6().to_bytes();
  // Global unicast is 2000::/3; within it, documentation (2001:db8::/32), the IETF special block
  // (2001::/23) and 6to4 (2002::/16, an IPv4 address inside) are not reached directly.
  if ((bytes[0] & 0xE0) != 0x20) return false;
  if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8) return false;
  if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] < 0x02) return false;
  if (bytes[0] == 0x20 && bytes[1] == 0x02) return false;
  return true;
}

std::optional<long long> cacheMaxAge(std::string_view cacheControl) {
  std::optional<long long> age;
  while (!cacheControl.empty()) {
    const auto comma = cacheControl.find(',');
    std::string directive = lower(trim(cacheControl.substr(0, comma)));
    cacheControl =
        comma == std::string_view::npos ? std::string_view{} : cacheControl.substr(comma + 1);
    // Directives are trimmed and lower-cased first. no-store or no-cache returns at once, even
    // after a max-age; among several max-age directives, the last valid one counts.
    if (directive == "no-store" || directive == "no-cache") return 0;
    if (directive.starts_with("max-age=")) {
      const std::string value = directive.substr(8);
      // A value that is empty, not all digits or longer than 12 digits is ignored, and the
      // 12-digit limit keeps stoll in range; a quoted value such as max-age="60" is ignored too.
      if (value.empty() || value.size() > 12 ||
          !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      age = std::stoll(value);
    }
  }
  return age;
}

std::optional<std::string> originOf(std::string_view url) {
  const auto parsed = parseURL(url);
  if (!parsed) return std::nullopt;
  return parsed->scheme + "://" + authorityOf(*parsed);
}

}  // namespace zulmo
