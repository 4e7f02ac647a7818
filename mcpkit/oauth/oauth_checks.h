#pragma once
// The pure pieces of the OAuth server: form bodies and queries, URLs (redirect URIs, resources),
// PKCE S256, tokens and their hashes. No I/O but the kernel's random bytes in randomToken().

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zulmo {

using FormFields = std::map<std::string, std::string, std::less<>>;

// An application/x-www-form-urlencoded body or URL query: "+" is a space, %XX escapes decoded.
// Nothing when an escape is malformed, a value is no UTF-8, or a name comes twice (OAuth
// parameters must not repeat). Empty pairs ("a=1&&b=2") are skipped.
std::optional<FormFields> parseForm(std::string_view text);
// The value with everything but unreserved characters (RFC 3986) as %XX.
std::string percentEncode(std::string_view text);

// base64url without padding (RFC 4648 §5).
std::string base64URL(std::string_view bytes);
// The S256 code challenge of a verifier: base64url(SHA-256(verifier)).
std::string s256Challenge(std::string_view verifier);
// 43 to 128 characters of [A-Za-z0-9-._~] (RFC 7636 §4.1); a challenge has the same form.
bool isValidCodeVerifier(std::string_view verifier);
// Constant time once the lengths match.
bool verifyS256(std::string_view verifier, std::string_view challenge);

// `bytes` random bytes as base64url: an unguessable token, code or request id.
std::string randomToken(std::size_t bytes = 32);
// The six digits an approval shows, "000000" to "999999", uniformly.
std::string randomSixDigits();
// What a token is kept as: its SHA-256 in lower-case hex.
std::string tokenHash(std::string_view token);

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::optional<int> port;
  std::string path;  // "" when none
  std::optional<std::string> query;
  bool fragment = false;
};
// scheme "://" host [":" port] [path] ["?" query] ["#" fragment]; no user information, no
// spaces or control characters. Nothing for anything else.
std::optional<ParsedURL> parseURL(std::string_view url);

// Whether `host` (as parseURL gives it) is a loopback address or "localhost".
bool isLoopbackName(std::string_view host);
// A redirect URI a client may register: https without a fragment, or http to a loopback host.
bool isAcceptableRedirectURI(std::string_view uri);
// Whether `requested` is `registered`: the same text, or both http to the same loopback host and
// path differing only in the port (RFC 8252 §7.3).
bool redirectURIMatches(std::string_view registered, std::string_view requested);
// The host[:port] a redirect URI returns to, as the page names it.
std::string redirectHostOf(std::string_view uri);
// `uri` with the parameters appended to its query.
std::string withQueryParameters(std::string_view uri,
                                const std::vector<std::pair<std::string, std::string>>& params);

// A resource URL in the form two of them are compared in: scheme and host in lower case, the
// scheme's default port dropped, a trailing "/" dropped; nothing when it is no URL, has a
// fragment, or is neither http nor https (RFC 8707 §2).
std::optional<std::string> canonicalResource(std::string_view resource);
// Whether an IP address (as text, IPv6 without brackets) is one on the internet at large: not
// loopback, private, link-local, unique-local, shared (CGNAT), documentation, multicast, reserved
// or unspecified, nor an IPv6 form that carries an IPv4 address. Anything that is no address:
// false.
bool isPublicAddress(std::string_view address);
// The seconds a Cache-Control field allows a response to be reused: its max-age, zero for
// no-store or no-cache; nothing when it says neither.
std::optional<long long> cacheMaxAge(std::string_view cacheControl);

// The origin ("scheme://host[:port]") of a URL, or nothing.
std::optional<std::string> originOf(std::string_view url);

}  // namespace zulmo
