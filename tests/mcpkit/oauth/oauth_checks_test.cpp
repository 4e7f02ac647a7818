/*
 * Checks the OAuth helper functions one by one, with no server running. Covered are form and
 * percent encoding, PKCE S256 challenges and verifier rules, and the shape of random codes and
 * tokens. Redirect URIs are checked for acceptability and matching, and resources for canonical
 * form. The tests also cover discovery metadata, the public-address filter for fetching,
 * Cache-Control lifetimes, and the authorize page's HTML and Content-Security-Policy. Each test
 * feeds literal inputs and compares against literal expected results.
 */
#include "mcpkit/oauth/oauth_checks.h"

#include <gtest/gtest.h>

#include "mcpkit/oauth/authorize_page.h"
#include "mcpkit/oauth/oauth_metadata.h"

namespace zulmo {
namespace {

TEST(OAuthChecksTest, FormsDecodeAndRefuseRepeatsAndBadEscapes) {
  // Empty pairs between && are skipped, a name without = gets an empty value, + becomes a space
  // and %21 an exclamation mark.
  const auto fields = parseForm("a=1&b=x+y%21&&c=&d");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("a"), "1");
  EXPECT_EQ(fields->at("b"), "x y!");
  EXPECT_EQ(fields->at("c"), "");
  EXPECT_EQ(fields->at("d"), "");
  // A field named twice makes the whole form invalid, as do a truncated escape and %ff.
  EXPECT_FALSE(parseForm("a=1&a=2"));
  EXPECT_FALSE(parseForm("a=%4"));
  EXPECT_FALSE(parseForm("a=%ff"));
  // Unreserved characters such as ~ stay as they are; the space, the slash and each UTF-8 byte of
  // é are escaped in upper-case hex.
  EXPECT_EQ(percentEncode("a b/é~"), "a%20b%2F%C3%A9~");
}

TEST(OAuthChecksTest, S256MatchesAnIndependentDigest) {
  // base64url(SHA-256) of the verifier, computed with Python's hashlib.
  const std::string verifier = "dBjftJeZ4CVP-mJ0kjHAVBVW8RXlH3VaQo3s6eVh2JOzM";
  EXPECT_EQ(s256Challenge(verifier), "QOM62bU4y40TFSsnNvugbz3Yy4B9zP9bgRvqUiG3uL8");
  EXPECT_TRUE(verifyS256(verifier, "QOM62bU4y40TFSsnNvugbz3Yy4B9zP9bgRvqUiG3uL8"));
  EXPECT_FALSE(verifyS256(verifier, "QOM62bU4y40TFSsnNvugbz3Yy4B9zP9bgRvqUiG3uL9"));
  // The plain method would send the verifier as the challenge: that never verifies.
  EXPECT_FALSE(verifyS256(verifier, verifier));
  // PKCE verifiers must be 43 to 128 unreserved characters: "short" is too short, + is outside the
  // set, and 129 is one past the bound.
  EXPECT_FALSE(isValidCodeVerifier("short"));
  EXPECT_FALSE(isValidCodeVerifier(std::string(43, '+')));
  EXPECT_TRUE(isValidCodeVerifier(std::string(128, 'a')));
  EXPECT_FALSE(isValidCodeVerifier(std::string(129, 'a')));
}

TEST(OAuthChecksTest, RandomValuesHaveTheirForm) {
  const auto code = randomSixDigits();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_NE(randomToken(), randomToken());
  // 43 is what 32 bytes take in base64 without padding: 32 × 4 / 3 rounded up.
  EXPECT_EQ(randomToken(32).size(), 43u);
  // The hash has a fixed length of 64 characters, here for a one-character input.
  EXPECT_EQ(tokenHash("x").size(), 64u);
}

TEST(OAuthChecksTest, RedirectURIs) {
  struct Case {
    const char* uri;
    bool acceptable;
  };
  const Case cases[] = {
      {"https://claude.ai/api/mcp/auth_callback", true},
      {"https://example.org:8443/cb?x=1", true},
      {"http://127.0.0.1:33418/oauth/callback", true},
      {"http://localhost:9000/cb", true},
      {"http://[::1]:9000/cb", true},
      {"http://127.9.9.9/cb", true},
      {"http://example.org/cb", false},  // plain http elsewhere
      {"http://127.0.0.1.example.org/cb", false},
      {"https://example.org/cb#frag", false},  // no fragment
      {"https://user@example.org/cb", false},  // no user information
      {"javascript:alert(1)", false},
      {"myapp://callback", false},
      {"https://exa mple.org/cb", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAcceptableRedirectURI(c.uri), c.acceptable) << c.uri;
}

// URIs must agree character for character, with one exception: on loopback http the port may
// differ. Host spelling, trailing slash and path must still match, and localhost does not match
// 127.0.0.1.
TEST(OAuthChecksTest, RedirectURIMatchingIsExactButForLoopbackPorts) {
  EXPECT_TRUE(redirectURIMatches("https://a.example/cb", "https://a.example/cb"));
  EXPECT_FALSE(redirectURIMatches("https://a.example/cb", "https://a.example/cb/"));
  EXPECT_FALSE(redirectURIMatches("https://a.example/cb", "https://A.example/cb"));
  EXPECT_FALSE(redirectURIMatches("https://a.example:1/cb", "https://a.example:2/cb"));
  EXPECT_TRUE(redirectURIMatches("http://127.0.0.1/cb", "http://127.0.0.1:51234/cb"));
  EXPECT_TRUE(redirectURIMatches("http://localhost:3000/cb", "http://localhost:4000/cb"));
  EXPECT_FALSE(redirectURIMatches("http://localhost:3000/cb", "http://127.0.0.1:3000/cb"));
  EXPECT_FALSE(redirectURIMatches("http://127.0.0.1/cb", "http://127.0.0.1:1/other"));
}

TEST(OAuthChecksTest, ResourcesCompareInCanonicalForm) {
  // Scheme and host are lower-cased, and the scheme's default port (443 for https, 80 for http)
  // and a trailing slash are dropped; a non-default port such as 4590 stays.
  EXPECT_EQ(canonicalResource("HTTPS://Name.Example.ORG:443/mcp/"), "https://name.example.org/mcp");
  EXPECT_EQ(canonicalResource("http://127.0.0.1:4590/mcp"), "http://127.0.0.1:4590/mcp");
  EXPECT_EQ(canonicalResource("http://[::1]:80/mcp"), "http://[::1]/mcp");
  // A fragment, or a scheme other than http or https, gives no canonical form at all.
  EXPECT_FALSE(canonicalResource("https://a.example/mcp#x"));
  EXPECT_FALSE(canonicalResource("ftp://a.example/mcp"));
  // originOf keeps scheme, host and a non-default port, dropping path and query.
  EXPECT_EQ(originOf("https://a.example:8443/x?y"), "https://a.example:8443");
  EXPECT_EQ(redirectHostOf("https://claude.ai/api/cb"), "claude.ai");
  // New parameters go after the existing query with percent-encoded values, and the fragment is
  // dropped.
  EXPECT_EQ(withQueryParameters("https://a/cb?x=1#f", {{"code", "a b"}, {"state", "&"}}),
            "https://a/cb?x=1&code=a%20b&state=%26");
}

// Every endpoint is the issuer plus a fixed /oauth path, and S256 is the one PKCE method offered.
// The resource document points back at the same issuer and lists the header as its one bearer
// method.
TEST(OAuthChecksTest, MetadataNamesEveryEndpointUnderTheIssuer) {
  const auto server = authorizationServerMetadata("https://n.example.org");
  EXPECT_EQ(server["issuer"], "https://n.example.org");
  EXPECT_EQ(server["authorization_endpoint"], "https://n.example.org/oauth/authorize");
  EXPECT_EQ(server["token_endpoint"], "https://n.example.org/oauth/token");
  EXPECT_EQ(server["registration_endpoint"], "https://n.example.org/oauth/register");
  EXPECT_EQ(server["revocation_endpoint"], "https://n.example.org/oauth/revoke");
  EXPECT_EQ(server["code_challenge_methods_supported"], nlohmann::json::array({"S256"}));
  EXPECT_EQ(server["client_id_metadata_document_supported"], true);
  const auto resource =
      protectedResourceMetadata("https://n.example.org/mcp", "https://n.example.org");
  EXPECT_EQ(resource["resource"], "https://n.example.org/mcp");
  EXPECT_EQ(resource["authorization_servers"], nlohmann::json::array({"https://n.example.org"}));
  EXPECT_EQ(resource["bearer_methods_supported"], nlohmann::json::array({"header"}));
}

TEST(OAuthChecksTest, OnlyPublicAddressesAreFetched) {
  struct Case {
    const char* address;
    bool isPublic;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"2606:4700::6810:84e5", true},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"198.18.0.1", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:93.184.216.34", false},
      {"64:ff9b::a00:1", false},
      {"2001:db8::1", false},
      {"2002:a00:1::1", false},
      {"ff02::1", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPublicAddress(c.address), c.isPublic) << c.address;
}

// no-store or no-cache turns any max-age into 0, and the directive name matches ignoring case; a
// missing or negative max-age gives no value.
TEST(OAuthChecksTest, CacheControlGivesTheDocumentsLifetime) {
  EXPECT_EQ(cacheMaxAge("public, max-age=300"), 300);
  EXPECT_EQ(cacheMaxAge("max-age=300, no-store"), 0);
  EXPECT_EQ(cacheMaxAge("no-cache"), 0);
  EXPECT_EQ(cacheMaxAge("Max-Age=60"), 60);
  EXPECT_FALSE(cacheMaxAge("public"));
  EXPECT_FALSE(cacheMaxAge("max-age=-1"));
}

TEST(AuthorizePageTest, NamesTheAppSafelyAndLoadsNothingFromElsewhere) {
  // The app name and redirect host carry markup and a quote. The page must escape them, put the
  // request id in a form value, show the wrong-code message, and tag its script with the given
  // nonce.
  const auto html = authorizePageHTML(
      {"<script>x</script>", "evil.example\"", "REQ-ID", std::string(kWrongCodeProblem)}, "NONCE");
  EXPECT_EQ(html.find("<script>x"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x"), std::string::npos);
  EXPECT_NE(html.find("evil.example&quot;"), std::string::npos);
  EXPECT_NE(html.find("<label for=\"code\">"), std::string::npos);
  EXPECT_NE(html.find("id=\"code\""), std::string::npos);
  EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(html.find("value=\"REQ-ID\""), std::string::npos);
  EXPECT_NE(html.find("<script nonce=\"NONCE\">"), std::string::npos);
  EXPECT_NE(html.find(kWrongCodeProblem), std::string::npos);
  // None of these may appear in the page, so it references nothing on another origin.
  for (const char* outside : {"http://", "https://", "src=", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // The policy blocks everything by default, allows scripts only with the nonce, forbids framing,
  // and lets the form post to this origin and the redirect's origin.
  const auto csp = authorizePageCSP("NONCE", "https://claude.ai");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'nonce-NONCE'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(csp.find("form-action 'self' https://claude.ai"), std::string::npos);
}

}  // namespace
}  // namespace zulmo
