/*
 * Checks RelayEndpoint on four fronts. A table of URLs with public domains goes through parse().
 * Host strings go through isLoopbackHost(). hostField()/baseURL() formatting is checked with and
 * without a default port. fromSettings() is checked falling back to the build defaults and then
 * reading stored values. Valid table rows state the expected TLS flag, host, port and public URL.
 * Refused rows only state that parsing fails.
 */
#include "mcpkit/relay/relay_endpoint.h"

#include <gtest/gtest.h>

#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// The fields after valid have defaults, so a refused case needs only its label, URL, domain and
// false.
struct EndpointCase {
  const char* label;
  std::string url;
  std::string domain;
  bool valid;
  bool tls = true;
  std::string host{};
  std::uint16_t port = 0;
  std::string publicURL{};
};

class RelayEndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(RelayEndpointTest, Parses) {
  const auto& c = GetParam();
  const auto parsed = RelayEndpoint::parse(c.url, c.domain);
  // The streamed message is built only when the assertion fails. When a valid case is rejected, it
  // prints parse's error string.
  ASSERT_EQ(std::holds_alternative<RelayEndpoint>(parsed), c.valid)
      << (c.valid ? std::get<std::string>(parsed) : "");
  if (!c.valid) return;
  const auto& endpoint = std::get<RelayEndpoint>(parsed);
  EXPECT_EQ(endpoint.tls, c.tls);
  EXPECT_EQ(endpoint.host, c.host);
  EXPECT_EQ(endpoint.port, c.port);
  EXPECT_EQ(endpoint.publicURL("abc"), c.publicURL);
  // publicURL is the public origin plus "/mcp". The origin uses the scheme, "abc." plus the
  // domain, and the port only when it is not the default: 443 is dropped, 8443 is kept.
  EXPECT_EQ(endpoint.publicOrigin("abc") + "/mcp", c.publicURL);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RelayEndpointTest,
    ::testing::Values(
        EndpointCase{"Https", "https://relay.example.org", "example.org", true, true,
                     "relay.example.org", 443, "https://abc.example.org/mcp"},
        EndpointCase{"HttpsWithPortAndSlash", "https://Relay.Example.org:8443/", "example.org",
                     true, true, "relay.example.org", 8443, "https://abc.example.org/mcp"},
        EndpointCase{"LocalHttp", "http://127.0.0.1:8787", "localhost", true, false, "127.0.0.1",
                     8787, "http://abc.localhost:8787/mcp"},
        EndpointCase{"LocalhostHttp", "http://localhost:9000", "localhost", true, false,
                     "localhost", 9000, "http://abc.localhost:9000/mcp"},
        EndpointCase{"LocalHttpsKeepsItsPort", "https://localhost:8443", "relay.localhost", true,
                     true, "localhost", 8443, "https://abc.relay.localhost:8443/mcp"},
        EndpointCase{"IPv6Loopback", "http://[::1]:9000", "localhost", true, false, "::1", 9000,
                     "http://abc.localhost:9000/mcp"},
        EndpointCase{"PlainHttpToAnotherMachineIsRefused", "http://relay.example.org",
                     "example.org", false},
        EndpointCase{"PlainHttpToANameStartingLikeLoopbackIsRefused", "http://127.evil.example",
                     "localhost", false},
        EndpointCase{"PlainHttpToANameUnderLocalhost", "http://relay.localhost:9000", "localhost",
                     true, false, "relay.localhost", 9000, "http://abc.localhost:9000/mcp"},
        EndpointCase{"WebSocketSchemeIsRefused", "wss://relay.example.org", "example.org", false},
        EndpointCase{"PathIsRefused", "https://relay.example.org/x", "example.org", false},
        EndpointCase{"UserInfoIsRefused", "https://a@relay.example.org", "example.org", false},
        EndpointCase{"BadPortIsRefused", "https://relay.example.org:99999", "example.org", false},
        EndpointCase{"EmptyPortIsRefused", "https://relay.example.org:", "example.org", false},
        EndpointCase{"NoHostIsRefused", "https://", "example.org", false},
        EndpointCase{"BadDomainIsRefused", "https://relay.example.org", "exa mple", false}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(RelayEndpointTest, LoopbackHostsAreParsedAsAddressesOrNamesUnderLocalhost) {
  // Name matching ignores case and requires an exact "localhost" label at the end. Any 127.x.y.z
  // address counts, as do ::1 and its IPv4-mapped form. Lookalikes by prefix or suffix, other
  // addresses and the empty string do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},          {"LOCALHOST", true},
      {"abc.localhost", true},      {"127.0.0.1", true},
      {"127.255.0.9", true},        {"::1", true},
      {"::ffff:127.0.0.1", true},   {"127.evil.example", false},
      {"127.0.0.1.example", false}, {"128.0.0.1", false},
      {"localhost.example", false}, {"0:0:0:0:0:0:0:2", false},
      {"notlocalhost", false},      {"", false}};
  for (const auto& [host, loopback] : cases) EXPECT_EQ(isLoopbackHost(host), loopback) << host;
}

TEST(RelayEndpointTest, HostFieldNamesOnlyAPortThatIsNotTheDefault) {
  // With https and no port the port is 443, which hostField() omits. Setting 8443 puts it in both
  // hostField() and baseURL().
  auto endpoint = std::get<RelayEndpoint>(RelayEndpoint::parse("https://r.example", "example"));
  EXPECT_EQ(endpoint.hostField(), "r.example");
  endpoint.port = 8443;
  EXPECT_EQ(endpoint.hostField(), "r.example:8443");
  EXPECT_EQ(endpoint.baseURL(), "https://r.example:8443");
}

TEST(RelayEndpointTest, SettingsOverrideTheBuildDefaults) {
  // A settings file that does not exist yet holds no relay keys, so fromSettings() falls back to
  // the build defaults with TLS.
  test::TempDir dir;
  Settings settings(dir / "settings.json");
  auto fallback = std::get<RelayEndpoint>(RelayEndpoint::fromSettings(settings));
  EXPECT_EQ(fallback.host, RelayEndpoint::kDefaultWorkerHost);
  EXPECT_EQ(fallback.domain, RelayEndpoint::kDefaultPublicDomain);
  EXPECT_TRUE(fallback.tls);

  // set() returns a false value on success. Asserting it stops the test if a write fails.
  ASSERT_FALSE(settings.set(RelayEndpoint::urlKey, "http://127.0.0.1:8787"));
  ASSERT_FALSE(settings.set(RelayEndpoint::domainKey, "localhost"));
  ASSERT_FALSE(settings.set(RelayEndpoint::caFileKey, dir.path() / "ca.pem"));
  const auto own = std::get<RelayEndpoint>(RelayEndpoint::fromSettings(settings));
  EXPECT_FALSE(own.tls);
  EXPECT_EQ(own.port, 8787);
  EXPECT_EQ(own.domain, "localhost");
  EXPECT_EQ(own.caFile, dir.path() / "ca.pem");
}

}  // namespace
}  // namespace zulmo
