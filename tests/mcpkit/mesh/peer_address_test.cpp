/*
 * Tests the rules for addresses and pairing codes. peerAddressAllowed accepts a url only when it
 * is https, names a single label under the relay's domain on the relay's own port, and has exactly
 * the path /mcp. Pairing codes must survive a round trip through encodePairingCode and
 * decodePairingCode, and decoding must refuse anything malformed or holding an unacceptable name,
 * endpoint or key. pastedKey trims pasted text and refuses keys with inner spaces, control
 * characters or too many characters.
 */
#include "mcpkit/mesh/peer_address.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace zulmo {
namespace {

RelayEndpoint relay(std::string_view url, std::string_view domain) {
  // Assumes parse succeeds; otherwise std::get throws std::bad_variant_access and fails the test.
  return std::get<RelayEndpoint>(RelayEndpoint::parse(url, domain));
}

TEST(PeerAddressAllowed, OnlyTheRelaysPublicAddressesOverHttps) {
  const auto hosted = relay("https://relay.example.org", "example.org");
  const auto local = relay("https://localhost:8443", "relay.localhost");
  const auto plain = relay("http://127.0.0.1:8787", "localhost");
  struct Case {
    // A reference into the relays above, which outlive the case array.
    const RelayEndpoint& relay;
    std::string url;
    bool allowed;
  };
  // Under the hosted relay, only a lower-case single label before the domain is accepted, on the
  // default https port, with the exact path /mcp, and without userinfo or query. Loopback hosts
  // are refused even over https.
  const Case cases[] = {
      {hosted, "https://studio-1.example.org/mcp", true},
      {hosted, "http://studio-1.example.org/mcp", false},      // in the clear
      {hosted, "https://studio.example.org:8443/mcp", false},  // another port, another server
      {hosted, "https://studio.example.org/other", false},
      {hosted, "https://studio.example.org/mcp?x=1", false},
      {hosted, "https://a.b.example.org/mcp", false},  // not a name the relay hands out
      {hosted, "https://studio.example.org.evil.net/mcp", false},
      {hosted, "https://studioexample.org/mcp", false},
      {hosted, "https://Studio.example.org/mcp", false},
      {hosted, "https://user@studio.example.org/mcp", false},
      {hosted, "https://127.0.0.1/mcp", false},  // loopback: whoever listens there on this machine
      {hosted, "https://localhost/mcp", false},
      {hosted, "https://[::1]/mcp", false},
      {hosted, "https://-x.example.org/mcp", false},
      {hosted, "", false},
      // A relay on this machine serves its public addresses on its own port.
      {local, "https://studio.relay.localhost:8443/mcp", true},
      {local, "https://studio.relay.localhost/mcp", false},
      {local, "https://127.0.0.1:8443/mcp", false},
      // A plain-http relay gives no address a key may be sent to.
      {plain, "http://studio.localhost:8787/mcp", false},
      {plain, "https://studio.localhost:8787/mcp", false},
  };
  for (const auto& c : cases) {
    // The relay's domain is printed so a failing case shows which relay it ran under.
    EXPECT_EQ(peerAddressAllowed(c.url, c.relay), c.allowed)
        << c.url << " under " << c.relay.domain;
  }
}

TEST(PairingCode, CarriesNameAddressAndKeyTogether) {
  const PairingCode code{"Studio", "https://studio.example.org/mcp", std::string(64, 'a')};
  const auto text = encodePairingCode(code);
  EXPECT_TRUE(text.starts_with(kPairingCodePrefix));
  // A decoded code equals the encoded one field for field, and whitespace around pasted text is
  // trimmed first.
  EXPECT_EQ(decodePairingCode(text), code);
  EXPECT_EQ(decodePairingCode("  " + text + "\n"), code);  // as pasted
}

TEST(PairingCode, RefusesWhatIsNotOne) {
  // encodePairingCode accepts any fields, so each case built with made tests decodePairingCode's
  // own checks on name, endpoint and key.
  const auto made = [](std::string name, std::string endpoint, std::string key) {
    return encodePairingCode({std::move(name), std::move(endpoint), std::move(key)});
  };
  const std::string cases[] = {
      "",
      std::string(64, 'a'),  // a bare key
      "zulmo-pair:",
      "zulmo-pair:not base64!",
      std::string(kPairingCodePrefix) + "W10=",  // "[]"
      made("", "https://s.example.org/mcp", "k"),
      made(" Studio", "https://s.example.org/mcp", "k"),  // a look-alike name
      made("Stu\u202edio", "https://s.example.org/mcp", "k"),
      made("Studio", "", "k"),
      made("Studio", "https://s.example.org/mcp", ""),
      made("Studio", "https://s.example.org/mcp", "two words"),
  };
  for (const auto& text : cases) EXPECT_EQ(decodePairingCode(text), std::nullopt) << text;
}

TEST(PastedKey, TrimmedAndWhole) {
  EXPECT_EQ(pastedKey("  abc\r\n"), "abc");
  // Trimming covers non-ASCII spaces too; below, empty text, an inner space, a control character
  // and a 5000-character key are refused.
  EXPECT_EQ(pastedKey("\u00a0abc\u3000"), "abc");
  const std::vector<std::string> refused = {"", " \n", "a b",
                                            "a\x01"
                                            "b",
                                            std::string(5000, 'k')};
  for (const auto& text : refused) {
    EXPECT_EQ(pastedKey(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zulmo
