#include "mcpkit/integrations/intelligence/loopback_url.h"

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

TEST(LoopbackURLTest, RefusesEverythingElse) {
  const char* cases[] = {
      "",
      "127.0.0.1:8080",
      "https://127.0.0.1:8080",
      "ftp://127.0.0.1",
      "http://192.168.1.20:8080",
      "http://10.0.0.1",
      "http://0.0.0.0:8080",
      "http://[::]:8080",
      "http://[::ffff:8.8.8.8]:80",
      "http://example.com",
      "http://localhost.example.com:8080",
      "http://127.0.0.1.nip.io:8080",
      "http://user:secret@127.0.0.1:8080",
      "http://evil.com@127.0.0.1",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536",
      "http://127.0.0.1:80a",
      "http://127.0.0.1:",
      "http://[::1",
      "http://127.0.0.1:8080/v1?x=1",
      "http://127.0.0.1:8080/#top",
      "http://127.0.0.1 :8080",
  };
  for (const char* text : cases) EXPECT_FALSE(LoopbackURL::parse(text)) << text;
}

}  // namespace
}  // namespace zulmo
