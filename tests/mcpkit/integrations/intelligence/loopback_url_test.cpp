#include "mcpkit/integrations/intelligence/loopback_url.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

TEST(LoopbackURLTest, AcceptsOnlyThisMachine) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    unsigned port;
    const char* host;
    const char* basePath;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", {"127.0.0.1"}, 8080, "127.0.0.1:8080", "/v1"},
      {"http://127.0.0.1:8080/", {"127.0.0.1"}, 8080, "127.0.0.1:8080", "/v1"},
      {"HTTP://LOCALHOST:11434/v1", {"127.0.0.1", "::1"}, 11434, "localhost:11434", "/v1"},
      {"http://localhost:11434/v1/chat/completions",
       {"127.0.0.1", "::1"},
       11434,
       "localhost:11434",
       "/v1"},
      {"http://127.8.9.10", {"127.8.9.10"}, 80, "127.8.9.10", "/v1"},
      {"http://[::1]:8080/llama/", {"::1"}, 8080, "[::1]:8080", "/llama/v1"},
  };
  for (const auto& c : cases) {
    const auto url = LoopbackURL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->addresses, c.addresses) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->basePath, c.basePath) << c.text;
  }
}

TEST(LoopbackURLTest, RefusesEverythingElseAndSaysWhy) {
  const std::string scheme = "it does not start with http://";
  const std::string elsewhere =
      "it is not an address on this computer (localhost, 127.0.0.1 or [::1])";
  const std::string malformed = "it is not a plain http:// address";
  const std::string port = "its port is not a number from 1 to 65535";
  const std::pair<const char*, const std::string&> cases[] = {
      {"", scheme},
      {"127.0.0.1:8080", scheme},
      {"https://127.0.0.1:8080", scheme},
      {"ftp://127.0.0.1", scheme},
      {"http://192.168.1.20:8080", elsewhere},
      {"http://10.0.0.1", elsewhere},
      {"http://0.0.0.0:8080", elsewhere},
      {"http://[::]:8080", elsewhere},
      {"http://[::ffff:8.8.8.8]:80", elsewhere},
      {"http://example.com", elsewhere},
      {"http://localhost.example.com:8080", elsewhere},
      {"http://127.0.0.1.nip.io:8080", elsewhere},
      {"http://[127.0.0.1]:8080", elsewhere},
      {"http://user:secret@127.0.0.1:8080", malformed},
      {"http://evil.com@127.0.0.1", malformed},
      {"http://127.0.0.1:0", port},
      {"http://127.0.0.1:65536", port},
      {"http://127.0.0.1:80a", port},
      {"http://127.0.0.1:", port},
      {"http://[::1", malformed},
      {"http://[::1]8080", malformed},
      {"http://", malformed},
      {"http://127.0.0.1:8080/v1?x=1", malformed},
      {"http://127.0.0.1:8080/#top", malformed},
      {"http://127.0.0.1 :8080", malformed},
  };
  for (const auto& [text, why] : cases) {
    std::string refusal;
    EXPECT_FALSE(LoopbackURL::parse(text, &refusal)) << text;
    EXPECT_EQ(refusal, why) << text;
  }
}

}  // namespace
}  // namespace zulmo
