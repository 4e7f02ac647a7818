#include "mcpkit/integrations/intelligence/openai_chat_model.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"
#include "mcpkit/integrations/intelligence/loopback_http_client.h"
#include "tests/support/async.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// A local chat server as the test scripts it: one answer per "METHOD /path", or none (the
// connection is held open without a word). Serves one connection at a time on its own thread.
class FakeEndpoint {
 public:
  struct Answer {
    unsigned status;
    std::string body;
    // Announced instead of the body's size; the connection is then held open after the body.
    std::optional<std::uint64_t> declaredLength = std::nullopt;
    // No length at all: the body ends where the connection does.
    bool untilClose = false;
  };
  using Script = std::function<std::optional<Answer>(const std::string& request)>;

  explicit FakeEndpoint(Script script) : script_(std::move(script)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeEndpoint() {
    stopping_ = true;
    // Wakes the blocking accept.
    boost::system::error_code error;
    tcp::socket waker(context_);
    waker.connect(acceptor_.local_endpoint(), error);
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string body(const std::string& line) {
    std::lock_guard lock(mutex_);
    return bodies_[line];
  }

 private:
  void serve() {
    while (true) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (stopping_ || error) return;
      boost::asio::streambuf buffer;
      const auto headerSize = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
      if (error) continue;
      std::string head(
          boost::asio::buffers_begin(buffer.data()),
          boost::asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(headerSize));
      buffer.consume(headerSize);
      std::size_t length = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(head.substr(at + 16));
      }
      if (buffer.size() < length) {
        boost::asio::read(socket, buffer, boost::asio::transfer_exactly(length - buffer.size()),
                          error);
      }
      std::string body(boost::asio::buffers_begin(buffer.data()),
                       boost::asio::buffers_end(buffer.data()));
      const std::string line = head.substr(0, head.find(" HTTP/1.1"));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
        bodies_[line] = body;
      }
      const auto answer = script_(line);
      if (!answer) {
        held_.push_back(std::move(socket));
        continue;
      }
      std::string reply = "HTTP/1.1 " + std::to_string(answer->status) +
                          " X\r\nContent-Type: application/json\r\nConnection: close\r\n";
      if (!answer->untilClose) {
        reply += "Content-Length: " +
                 std::to_string(answer->declaredLength.value_or(answer->body.size())) + "\r\n";
      }
      reply += "\r\n" + answer->body;
      boost::asio::write(socket, boost::asio::buffer(reply), error);
      if (answer->declaredLength) held_.push_back(std::move(socket));
    }
  }

  Script script_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_{context_};
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> bodies_;
  std::vector<tcp::socket> held_;
};

const FakeEndpoint::Answer kModels{
    200, R"({"object":"list","data":[{"id":"qwen2.5:0.5b","object":"model"}]})"};

ToolResult ask(const std::string& url, JSONObject arguments,
               std::chrono::milliseconds limit = AppleIntelligenceProvider::kLimit,
               std::string model = "") {
  AppleIntelligenceProvider provider(
      std::make_shared<OpenAIChatModel>([url] { return url; }, [model] { return model; }), limit);
  return test::runTask(provider.call("ask_on_device_ai", std::move(arguments)));
}

TEST(OpenAIChatModelTest, AnswersThroughTheLocalServer) {
  FakeEndpoint endpoint([](const std::string& request) -> std::optional<FakeEndpoint::Answer> {
    if (request == "GET /v1/models") return kModels;
    if (request == "POST /v1/chat/completions") {
      return FakeEndpoint::Answer{
          200,
          R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Leaves drift slowly —\nthe kettle hums."},"finish_reason":"stop"}]})"};
    }
    return FakeEndpoint::Answer{404, "{}"};
  });
  const auto result =
      ask(endpoint.url() + "/", {{"prompt", " Write a haiku. "}, {"instructions", "Be brief."}});
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(*result.firstText(), "Leaves drift slowly —\nthe kettle hums.");
  // Available, then the model's name, then the one chat request.
  EXPECT_EQ(endpoint.requests(), (std::vector<std::string>{"GET /v1/models", "GET /v1/models",
                                                           "POST /v1/chat/completions"}));
  EXPECT_EQ(nlohmann::json::parse(endpoint.body("POST /v1/chat/completions")),
            nlohmann::json::parse(R"({"model":"qwen2.5:0.5b","stream":false,"messages":[
              {"role":"system","content":"Be brief."},{"role":"user","content":"Write a haiku."}]})"));

  // A model named in the settings is asked for by that name.
  const auto named =
      ask(endpoint.url(), {{"prompt", "Hi"}}, AppleIntelligenceProvider::kLimit, "llama3");
  EXPECT_FALSE(named.failed());
  EXPECT_EQ(nlohmann::json::parse(endpoint.body("POST /v1/chat/completions")),
            nlohmann::json::parse(R"({"model":"llama3","stream":false,"messages":[
              {"role":"user","content":"Hi"}]})"));
}

TEST(OpenAIChatModelTest, SlowAnswerIsCutAtTheLimit) {
  FakeEndpoint endpoint([](const std::string& request) -> std::optional<FakeEndpoint::Answer> {
    if (request == "GET /v1/models") return kModels;
    return std::nullopt;  // thinks forever
  });
  const auto result = ask(endpoint.url(), {{"prompt", "Hi"}}, 300ms, "qwen");
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(),
            "This computer's AI took longer than a minute to answer. Try a shorter question.");
}

TEST(OpenAIChatModelTest, ServerStates) {
  struct Case {
    FakeEndpoint::Answer models;
    FakeEndpoint::Answer chat;
    const char* text;
  };
  const Case cases[] = {
      // llama.cpp's server while it loads its model.
      {{503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"},
       {503, "{}"},
       "This computer is still getting its AI model ready. Try again in a few minutes."},
      // A server that lists its models while it loads, and refuses to answer.
      {kModels,
       {503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"},
       "This computer is still getting its AI model ready. Try again in a few minutes."},
      // Something else at that address.
      {{404, "Not Found"}, {404, "{}"}, "This computer's AI is not available right now."},
      {kModels,
       {404, R"({"error":"model \"qwen\" not found, try pulling it first"})"},
       "This computer's AI could not answer that: model \"qwen\" not found, try pulling it first."},
      {kModels,
       {500, "oops"},
       "This computer's AI could not answer that: The model server answered with HTTP status 500."},
      {kModels,
       {200, R"({"choices":[]})"},
       "This computer's AI could not answer that: The model server gave no answer text."},
  };
  for (const auto& c : cases) {
    FakeEndpoint endpoint([&](const std::string& request) -> std::optional<FakeEndpoint::Answer> {
      return request == "GET /v1/models" ? c.models : c.chat;
    });
    const auto result = ask(endpoint.url(), {{"prompt", "Hi"}}, 10s, "qwen");
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text);
  }
}

// Replies beyond the cap are refused, whether their length is announced and the body follows,
// announced and never sent, or the body is all there is to go by.
TEST(OpenAIChatModelTest, OversizedRepliesAreRefused) {
  const std::size_t big = kMaxReplyBytes + 4 * 1024 * 1024;
  const std::string answer = R"({"choices":[{"message":{"role":"assistant","content":")" +
                             std::string(big, 'a') + "\"}}]}";
  struct Case {
    const char* what;
    FakeEndpoint::Answer chat;
  };
  const Case cases[] = {
      {"announced and sent", {200, answer}},
      {"announced, never sent", {200, "{", std::uint64_t{200} * 1024 * 1024}},
      {"not announced", {200, answer, std::nullopt, true}},
  };
  const std::string refused =
      "This computer's AI could not answer that: The local model's answer is larger than 16 MiB.";
  for (const auto& c : cases) {
    FakeEndpoint endpoint([&](const std::string& request) -> std::optional<FakeEndpoint::Answer> {
      return request == "GET /v1/models" ? kModels : c.chat;
    });
    const auto result = ask(endpoint.url(), {{"prompt", "Hi"}}, 20s, "qwen");
    EXPECT_TRUE(result.failed()) << c.what;
    EXPECT_EQ(result.firstText()->substr(0, 200), refused) << c.what;
  }
}

TEST(OpenAIChatModelTest, NoServerOrNoAddress) {
  // A port nobody listens on: bind one, then let it go.
  std::string closed;
  {
    boost::asio::io_context context;
    tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }
  struct Case {
    std::string url;
    std::string text;
    std::string logged;
  };
  const std::string notSetUp =
      "No local AI model is set up on this computer. Start a local model server that speaks the "
      "OpenAI chat API (llama.cpp's llama-server, Ollama, …) and put its address in Zulmo Settings "
      "→ Local AI (the localModelURL setting).";
  const std::string elsewhere =
      "The localModelURL setting \"http://192.0.2.1:8080\" was refused: it is not an address on "
      "this computer (localhost, 127.0.0.1 or [::1]).";
  const std::string https =
      "The localModelURL setting \"https://127.0.0.1:8080\" was refused: it does not start with "
      "http://.";
  const Case cases[] = {
      {closed, "This computer's AI is not available right now.", ""},
      {"", notSetUp, ""},
      // Never asked: not this machine. The call and the log say why.
      {"http://192.0.2.1:8080", notSetUp + " " + elsewhere, "zulmo: " + elsewhere + "\n"},
      {"https://127.0.0.1:8080", notSetUp + " " + https, "zulmo: " + https + "\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream log;
    std::streambuf* const before = std::cerr.rdbuf(log.rdbuf());
    const auto result = ask(c.url, {{"prompt", "Hi"}});
    std::cerr.rdbuf(before);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(*result.firstText(), c.text) << c.url;
    EXPECT_EQ(log.str(), c.logged) << c.url;
  }
}

}  // namespace
}  // namespace zulmo
