/*
 * Table-driven tests for the two sides of the relay frame. parseRelayRequestFrame turns a JSON
 * request frame into an id and an HTTPRequest. relayReplyFrame turns an HTTPResponse into JSON
 * reply text. Request cases give the expected method, headers, body, path and query, or mark the
 * frame as unanswered when parsing yields nothing. Reply cases give the expected status and body
 * and check that every response header comes through by name.
 */
#include "mcpkit/relay/relay_frame.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zulmo {
namespace {

std::vector<std::pair<std::string, std::string>> fields(const HTTPRequest& request) {
  return request.headers.fields();
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// answered false means parsing returns nothing. For those rows the remaining fields are not
// checked. path defaults to "/mcp" and query to none, which is what a frame without a path
// produces.
struct FrameCase {
  const char* label;
  std::string text;
  bool answered;
  std::string method;
  Fields headers;
  std::optional<std::string> body;
  std::string path = "/mcp";
  std::optional<std::string> query = std::nullopt;
};

class RequestFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RequestFrameTest, ReadsAsTheRequestServiceSeesIt) {
  const auto& c = GetParam();
  const auto frame = parseRelayRequestFrame(c.text);
  ASSERT_EQ(frame.has_value(), c.answered);
  if (!frame) return;
  EXPECT_EQ(frame->request.method, c.method);
  EXPECT_EQ(fields(frame->request), c.headers);
  EXPECT_EQ(frame->request.body, c.body);
  EXPECT_EQ(frame->request.path, c.path);
  EXPECT_EQ(frame->request.query, c.query);
  // Only the tunnel knows which public address a request came to.
  EXPECT_EQ(frame->request.publicOrigin, std::nullopt);
}

// Method defaults to POST when missing or not a string. Headers come out in name order, as the
// parsed JSON object keeps them. Host, Content-Length, Origin and Connection are dropped in any
// case. One non-string value, or headers that are not an object, gives no headers at all. The
// query splits at the first '?', and a trailing '?' keeps an empty query. A non-string or null
// path becomes "". Frames without a string id, with trailing bytes or nested 5000 deep are not
// answered.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestFrameTest,
    ::testing::Values(
        FrameCase{"IdOnlyWithBody", R"({"id":"7","body":"{}"})", true, "POST", {}, "{}"},
        FrameCase{
            "MethodAndHeaders",
            R"({"id":"a","method":"GET","headers":{"Authorization":"Bearer k","Accept":"*/*"}})",
            true,
            "GET",
            {{"Accept", "*/*"}, {"Authorization", "Bearer k"}},
            std::nullopt},
        FrameCase{
            "DroppedHeadersInAnyCase",
            R"({"id":"1","headers":{"HOST":"x","Content-Length":"3","origin":"o","Connection":"close","X-Kept":"yes"}})",
            true,
            "POST",
            {{"X-Kept", "yes"}},
            std::nullopt},
        FrameCase{"HeadersWithANonStringValueGiveNone",
                  R"({"id":"1","headers":{"Authorization":"Bearer k","X-Count":3}})",
                  true,
                  "POST",
                  {},
                  std::nullopt},
        FrameCase{"HeadersNotAnObjectGiveNone",
                  R"({"id":"1","headers":["a","b"]})",
                  true,
                  "POST",
                  {},
                  std::nullopt},
        FrameCase{
            "NonStringMethodIsPost", R"({"id":"1","method":5})", true, "POST", {}, std::nullopt},
        FrameCase{"EmptyBodyIsNoBody", R"({"id":"1","body":""})", true, "POST", {}, std::nullopt},
        FrameCase{"NonStringBodyIsNoBody",
                  R"({"id":"1","body":{"a":1}})",
                  true,
                  "POST",
                  {},
                  std::nullopt},
        FrameCase{"PathOfAnOAuthEndpoint",
                  R"({"id":"1","method":"GET","path":"/.well-known/oauth-authorization-server"})",
                  true,
                  "GET",
                  {},
                  std::nullopt,
                  "/.well-known/oauth-authorization-server"},
        FrameCase{"QueryIsSplitAtTheFirstMark",
                  R"({"id":"1","method":"GET","path":"/oauth/authorize?client_id=a&state=b?c"})",
                  true,
                  "GET",
                  {},
                  std::nullopt,
                  "/oauth/authorize",
                  "client_id=a&state=b?c"},
        FrameCase{"EmptyQueryIsKept",
                  R"({"id":"1","path":"/oauth/token?"})",
                  true,
                  "POST",
                  {},
                  std::nullopt,
                  "/oauth/token",
                  ""},
        FrameCase{"ExplicitMcpPath",
                  R"({"id":"1","path":"/mcp"})",
                  true,
                  "POST",
                  {},
                  std::nullopt,
                  "/mcp"},
        // Never served as /mcp: no endpoint has these paths.
        FrameCase{"NonStringPathIsNoEndpoint",
                  R"({"id":"1","path":5})",
                  true,
                  "POST",
                  {},
                  std::nullopt,
                  ""},
        FrameCase{"NullPathIsNoEndpoint",
                  R"({"id":"1","path":null})",
                  true,
                  "POST",
                  {},
                  std::nullopt,
                  ""},
        FrameCase{"PathWithoutSlashIsKeptAsIs",
                  R"({"id":"1","path":"mcp"})",
                  true,
                  "POST",
                  {},
                  std::nullopt,
                  "mcp"},
        FrameCase{"NumericIdIsIgnored", R"({"id":7,"body":"{}"})", false, "", {}, std::nullopt},
        FrameCase{"MissingIdIsIgnored", R"({"body":"{}"})", false, "", {}, std::nullopt},
        FrameCase{"NotJSONIsIgnored", "hello", false, "", {}, std::nullopt},
        FrameCase{"ArrayIsIgnored", R"([{"id":"1"}])", false, "", {}, std::nullopt},
        FrameCase{"TrailingBytesAreIgnored", R"({"id":"1"} x)", false, "", {}, std::nullopt},
        FrameCase{"DeepNestingIsIgnored",
                  R"({"id":"1","body":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
                  false,
                  "",
                  {},
                  std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(RequestFrameTest, KeepsTheIdText) {
  // The id is kept exactly as its JSON string.
  EXPECT_EQ(parseRelayRequestFrame(R"({"id":"7"})")->id, "7");
}

struct ReplyCase {
  const char* label;
  HTTPResponse response;
  int status;
  std::string body;
};

class ReplyFrameTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFrameTest, CarriesStatusHeadersAndBody) {
  const auto& c = GetParam();
  // Every case uses the same id, so each reply must echo it unchanged.
  const auto text = relayReplyFrame("req-1", c.response);
  const auto frame = nlohmann::json::parse(text);
  EXPECT_EQ(frame["id"], "req-1");
  EXPECT_EQ(frame["status"], c.status);
  EXPECT_EQ(frame["body"], c.body);
  ASSERT_TRUE(frame["headers"].is_object());
  // Loops over the response's own headers, so each one set on the response must appear under the
  // same name.
  for (const auto& [name, value] : c.response.headers) EXPECT_EQ(frame["headers"][name], value);
}

HTTPResponse page() {
  // The assignment replaces whatever headers data() set with the three page headers.
  HTTPResponse response = HTTPResponse::data("<!doctype html><p>Code</p>");
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                      {"Cache-Control", "no-store"}};
  return response;
}

HTTPResponse streamed() {
  HTTPResponse response = HTTPResponse::data("event: message\n");
  // A stream response still sends its data as the body of a single reply.
  response.kind = HTTPResponse::Kind::stream;
  return response;
}

HTTPResponse okWithoutBody() {
  HTTPResponse response;
  response.kind = HTTPResponse::Kind::ok;
  response.status = 200;
  return response;
}

// Error responses keep their own status, including 401 and a 302 redirect with an empty body.
// Accepted has an empty body. A byte that is not valid UTF-8 becomes the three-byte encoding of
// U+FFFD in the body.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFrameTest,
    ::testing::Values(
        ReplyCase{"Data", HTTPResponse::data(R"({"jsonrpc":"2.0"})"), 200, R"({"jsonrpc":"2.0"})"},
        ReplyCase{"OkWithoutBody", okWithoutBody(), 200, ""},
        ReplyCase{"Stream", streamed(), 200, "event: message\n"},
        ReplyCase{"AcceptedHasEmptyBody", HTTPResponse::accepted(), 202, ""},
        ReplyCase{"ErrorKeepsItsCode",
                  HTTPResponse::error(401, "{\"error\":1}", {{"WWW-Authenticate", "Bearer"}}), 401,
                  "{\"error\":1}"},
        ReplyCase{"PageWithItsHeaders", page(), 200, "<!doctype html><p>Code</p>"},
        ReplyCase{"Redirect",
                  HTTPResponse::error(302, "", {{"Location", "https://app.example/cb?code=x"}}),
                  302, ""},
        ReplyCase{"InvalidUTF8IsReplaced",
                  HTTPResponse::data("a\xff"
                                     "b"),
                  200,
                  "a\xef\xbf\xbd"
                  "b"}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(ReplyFrameTest, IsCompactWithKeysInFrameOrder) {
  // Clearing the headers gives "{}". The exact text checks that there is no whitespace and that
  // the keys appear in the order id, status, headers, body.
  HTTPResponse response = HTTPResponse::accepted();
  response.headers.clear();
  EXPECT_EQ(relayReplyFrame("7", response), R"({"id":"7","status":202,"headers":{},"body":""})");
}

}  // namespace
}  // namespace zulmo
