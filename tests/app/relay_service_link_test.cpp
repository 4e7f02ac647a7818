/*
 * Checks RelayServiceLink, which keeps this computer's relay identity in a file and talks to the
 * relay: the identity file's round trip and owner-only mode, the public address built from the
 * settings, and the sentences that registration failures become. The fixture makes the link over a
 * temporary folder's settings and data/relay.json and drives registerName on its own io_context.
 */
#include "app/relay_service_link.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcpkit/stores/settings.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

class RelayServiceLinkTest : public ::testing::Test {
 protected:
  // Runs registerName to its end and gives the text of the exception it failed with, or an empty
  // string when it succeeded.
  std::string registrationError() {
    std::string text;
    boost::asio::co_spawn(context, link.registerName(),
                          [&](std::exception_ptr error, RelayIdentity) {
                            try {
                              if (error) std::rethrow_exception(error);
                            } catch (const std::exception& failure) {
                              text = failure.what();
                            }
                          });
    context.run();
    // restart lets a later call run the context again after run has returned.
    context.restart();
    return text;
  }

  test::TempDir folder;
  boost::asio::io_context context;
  std::shared_ptr<Settings> settings = std::make_shared<Settings>(folder / "settings.json");
  RelayServiceLink link{context.get_executor(), settings, folder / "data" / "relay.json"};
};

TEST_F(RelayServiceLinkTest, IdentityFileRoundTrip) {
  // With no file yet, load gives nothing.
  EXPECT_EQ(link.load(), std::nullopt);
  const RelayIdentity identity{"oak", "secret", false};
  // The test makes no data folder, so save has to make it; an empty error code means the file was
  // written.
  ASSERT_FALSE(link.save(identity));
  EXPECT_EQ(link.load(), identity);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "data" / "relay.json").c_str(), &info), 0);
  // Only the owner may read or write the identity file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RelayServiceLinkTest, PublicAddressFollowsTheSettings) {
  const RelayIdentity identity{"oak", "s", true};
  EXPECT_EQ(link.publicURL(identity),
            "https://oak." + std::string(RelayEndpoint::kDefaultPublicDomain) + "/mcp");
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, "http://127.0.0.1:8787"));
  ASSERT_FALSE(settings->set(RelayEndpoint::domainKey, "localhost"));
  // A relay on this machine gives a plain http address that keeps the relay's port, with the
  // identity's name in front of the configured domain.
  EXPECT_EQ(link.publicURL(identity), "http://oak.localhost:8787/mcp");
  // Settings naming no usable relay fall back to the build's relay for the address.
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, "http://relay.example.org"));
  EXPECT_EQ(link.publicURL(identity),
            "https://oak." + std::string(RelayEndpoint::kDefaultPublicDomain) + "/mcp");
}

TEST_F(RelayServiceLinkTest, RegistrationFailuresAreSentences) {
  ASSERT_FALSE(settings->set(RelayEndpoint::urlKey, "ftp://relay.example.org"));
  // A scheme other than https, or http for this machine, is refused before any connection is
  // tried.
  EXPECT_EQ(registrationError(),
            "The relay address must start with https:// (or http:// for a relay on this machine).");

  // A relay on this machine that is not running: the port is bound but never listens.
  const test::HeldPort holder(false);
  // Pointing the relay at that port makes registration fail while connecting.
  ASSERT_FALSE(
      settings->set(RelayEndpoint::urlKey, "http://127.0.0.1:" + std::to_string(holder.port())));
  const auto text = registrationError();
  EXPECT_TRUE(text.starts_with("Zulmo could not reach the relay (")) << text;
  // A failed registration stores no identity.
  EXPECT_EQ(link.load(), std::nullopt);  // nothing stored
}

}  // namespace
}  // namespace zulmo
