/*
 * Tests the HTTP/1.1 request parser and the response writer. Each ParseCase pairs raw bytes with
 * either the request they must yield or nothing, meaning the parser is still waiting for more
 * input. Every case runs twice: once on the whole buffer through parseHTTPRequest, and once fed
 * byte by byte to an HTTPRequestParser that accumulates what it is given. Further tests cover a
 * body arriving in pieces, a head that cannot be read, and a header block close to 1 MiB. The last
 * suite checks the exact bytes serializeHTTPResponse writes for each response kind.
 */
#include "mcpkit/server/http_request_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zulmo {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The request a case must produce. Headers are listed in the order the parser keeps them. The body
// is nullopt whenever the head gives no usable positive Content-Length, as with 0, -5, 5x or an
// empty value.
struct Expected {
  std::string method;
  std::string path;
  Fields headers;
  std::optional<std::string> body;
};

struct ParseCase {
  const char* name;
  std::string bytes;
  std::optional<Expected> request;  // nothing: more bytes needed
};

// The ASSERT returns from this helper only, not from the calling test; both callers call it last,
// so an incomplete result fails the test once and nothing runs after it.
void expectRequest(const HTTPParseResult& result, const Expected& expected) {
  ASSERT_TRUE(result.complete());
  EXPECT_EQ(result.request.method, expected.method);
  EXPECT_EQ(result.request.path, expected.path);
  // Whole field lists are compared, so order and duplicate handling both count: a later duplicate
  // takes the earlier field's place rather than being appended.
  EXPECT_EQ(result.request.headers.fields(), expected.headers);
  EXPECT_EQ(result.request.body, expected.body);
}

// Held in a function-local static so the vector handed to ValuesIn lives for the whole test run.
const std::vector<ParseCase>& parseCases() {
  static const std::vector<ParseCase> cases = {
      {"NoBlankLine", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n", std::nullopt},
      {"BareLineFeedsAreNoBlankLine", "POST /mcp HTTP/1.1\n\n", std::nullopt},
      {"HeaderNotUTF8", "POST /mcp HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n", std::nullopt},
      {"OnePartRequestLine", "POST\r\n\r\n", std::nullopt},
      {"OnePartRequestLineAmongSpaces", "  POST   \r\nContent-Length: 0\r\n\r\n", std::nullopt},
      {"BodyNeedNotBeUTF8", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xff\xfe",
       Expected{"POST", "/mcp", {{"Content-Length", "2"}}, "\xff\xfe"}},
      {"EmptyPartsDropped", "  POST   /mcp   HTTP/1.1\r\n\r\n", Expected{"POST", "/mcp", {}, {}}},
      {"TwoPartRequestLine", "GET /x\r\n\r\n", Expected{"GET", "/x", {}, {}}},
      {"MethodAsWritten", "post /mcp HTTP/1.1\r\n\r\n", Expected{"post", "/mcp", {}, {}}},
      {"LowerCaseContentLengthWithoutSpace", "POST /mcp HTTP/1.1\r\ncontent-length:5\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"content-length", "5"}}, "hello"}},
      {"NoContentLengthNoBody", "POST /mcp HTTP/1.1\r\nHost: a\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Host", "a"}}, std::nullopt}},
      {"ZeroContentLengthNoBody", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       Expected{"POST", "/mcp", {{"Content-Length", "0"}}, std::nullopt}},
      {"ShortBody", "POST /mcp HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello", std::nullopt},
      {"BytesBeyondContentLengthIgnored", "POST /mcp HTTP/1.1\r\nContent-Length: 3\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", "3"}}, "hel"}},
      {"ContentLengthNotANumber", "POST /mcp HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", "5x"}}, std::nullopt}},
      {"ContentLengthEmpty", "POST /mcp HTTP/1.1\r\nContent-Length:\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", ""}}, std::nullopt}},
      {"ContentLengthTrimmed", "POST /mcp HTTP/1.1\r\nContent-Length: \t2 \t\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", "2"}}, "he"}},
      {"ContentLengthWithPlus", "POST /mcp HTTP/1.1\r\nContent-Length: +2\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", "+2"}}, "he"}},
      {"NegativeContentLengthNoBody", "POST /mcp HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello",
       Expected{"POST", "/mcp", {{"Content-Length", "-5"}}, std::nullopt}},
      {"HugeContentLengthNeverCompletes",
       "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999999999\r\n\r\nhello",
       std::nullopt},
      {"HugeNegativeContentLengthNoBody",
       "POST /mcp HTTP/1.1\r\nContent-Length: -99999999999999999999999999999\r\n\r\nhi",
       Expected{
           "POST", "/mcp", {{"Content-Length", "-99999999999999999999999999999"}}, std::nullopt}},
      {"QueryCut", "POST /mcp?x=1 HTTP/1.1\r\n\r\n", Expected{"POST", "/mcp", {}, {}}},
      {"EmptyQueryCut", "POST /mcp? HTTP/1.1\r\n\r\n", Expected{"POST", "/mcp", {}, {}}},
      {"EveryQuestionMarkSplits", "POST /a?b?c HTTP/1.1\r\n\r\n", Expected{"POST", "/a", {}, {}}},
      {"LeadingQuestionMarksSkipped", "POST ?/mcp HTTP/1.1\r\n\r\n",
       Expected{"POST", "/mcp", {}, {}}},
      {"OnlyQuestionMarksKeptWhole", "POST ?? HTTP/1.1\r\n\r\n", Expected{"POST", "??", {}, {}}},
      {"LaterDuplicateReplaces", "POST /mcp HTTP/1.1\r\nX-A: 1\r\nX-B: b\r\nX-A: 2\r\n\r\n",
       Expected{"POST", "/mcp", {{"X-A", "2"}, {"X-B", "b"}}, {}}},
      {"OtherCaseIsAnotherName", "POST /mcp HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n",
       Expected{"POST", "/mcp", {{"X-A", "1"}, {"x-a", "2"}}, {}}},
      {"NameKeptValueTrimmed", "POST /mcp HTTP/1.1\r\nHost :\t 127.0.0.1:4590 \t\r\n\r\n",
       Expected{"POST", "/mcp", {{"Host ", "127.0.0.1:4590"}}, {}}},
      {"LinesWithoutColonIgnored", "POST /mcp HTTP/1.1\r\nnonsense\r\nA: b\r\n\r\n",
       Expected{"POST", "/mcp", {{"A", "b"}}, {}}},
      {"FirstBlankLineEndsHeaders", "POST /mcp HTTP/1.1\r\n\r\nA: b\r\n\r\n",
       Expected{"POST", "/mcp", {}, {}}},
  };
  return cases;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, WholeBuffer) {
  const auto& c = GetParam();
  const auto result = parseHTTPRequest(c.bytes);
  // A case without a request must stay incomplete. The parser neither completes nor fails on it;
  // it waits for more bytes.
  if (!c.request) {
    EXPECT_FALSE(result.complete());
    return;
  }
  expectRequest(result, *c.request);
}

// Fed byte by byte, the first complete answer is the same request, and nothing completes early.
TEST_P(ParseTest, ByteByByte) {
  const auto& c = GetParam();
  HTTPRequestParser parser;
  std::optional<HTTPParseResult> first;
  for (const char byte : c.bytes) {
    // The view points at the loop variable, which changes on the next turn, so the parser has to
    // buffer what each append gives it.
    auto result = parser.append(std::string_view(&byte, 1));
    // Stopping at the first complete answer checks that the earliest prefix that completes already
    // yields the full request. Bytes past Content-Length, as in BytesBeyondContentLengthIgnored,
    // must not be needed.
    if (result.complete()) {
      first = std::move(result);
      break;
    }
  }
  // For incomplete cases, completing at any prefix would be a failure. For example, NoBlankLine
  // must never complete, even after its last CRLF.
  if (!c.request) {
    EXPECT_FALSE(first.has_value());
    return;
  }
  ASSERT_TRUE(first.has_value());
  expectRequest(*first, *c.request);
}

// Each instance is named after its case, so a failure reads as
// HTTPRequestParser/ParseTest.ByteByByte/QueryCut.
INSTANTIATE_TEST_SUITE_P(HTTPRequestParser, ParseTest, ::testing::ValuesIn(parseCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(HTTPRequestParser, ShortBodyCompletesWhenTheRestArrives) {
  HTTPRequestParser parser;
  // The request is split inside the CRLF that ends the head and inside the body. After the second
  // append 5 body bytes are present, after the third 9, and the tenth arrives together with extra
  // bytes.
  EXPECT_FALSE(parser.append("POST /mcp HTTP/1.1\r\nContent-Length: 10\r").complete());
  EXPECT_FALSE(parser.append("\n\r\n01234").complete());
  EXPECT_FALSE(parser.append("5678").complete());
  const auto result = parser.append("9 and more");
  ASSERT_TRUE(result.complete());
  // Only the 10 bytes that Content-Length names become the body; the trailing " and more" stays
  // out of it.
  EXPECT_EQ(result.request.body, "0123456789");
  // size() counts every byte appended, extra ones included. Completing a request does not drop the
  // bytes that follow it from the buffer.
  EXPECT_EQ(parser.size(), std::string_view("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n"
                                            "0123456789 and more")
                               .size());
  EXPECT_FALSE(parser.append("more").complete());  // the request was given once
}

// The first blank line decides: a header block that cannot be read stays unreadable, whatever
// follows.
TEST(HTTPRequestParser, UnreadableHeadStaysIncomplete) {
  HTTPRequestParser parser;
  EXPECT_FALSE(parser.append("POST\r\n\r\n").complete());
  EXPECT_FALSE(parser.append("POST /mcp HTTP/1.1\r\n\r\n").complete());
}

// A header block as large as the listener accepts, every name distinct, is read whole; a later
// duplicate still replaces the first field. Replacing by a search through the fields read so far
// took quadratic time here: seconds of one io_context thread for one request.
TEST(HTTPRequestParser, LargestHeaderBlockOfDistinctNames) {
  // The count keeps the number of distinct names written so far; after the loop it equals the
  // number of fields the parser must return.
  std::string bytes = "POST /mcp HTTP/1.1\r\n";
  std::size_t count = 0;
  while (bytes.size() < 1024 * 1024 - 64) bytes += "X-" + std::to_string(count++) + ": v\r\n";
  // X-0 appears a second time here. It must replace the first field in place, so the field count
  // stays at count and X-0 stays first with the value "last".
  bytes += "X-0: last\r\n\r\n";
  const auto result = parseHTTPRequest(bytes);
  ASSERT_TRUE(result.complete());
  const auto& fields = result.request.headers.fields();
  ASSERT_EQ(fields.size(), count);
  EXPECT_EQ(fields.front(), (std::pair<std::string, std::string>{"X-0", "last"}));
  EXPECT_EQ(fields.back().first, "X-" + std::to_string(count - 1));
}

// Pairs a response with the exact bytes it must serialise to.
struct SerializeCase {
  const char* name;
  HTTPResponse response;
  std::string bytes;
};

class SerializeTest : public ::testing::TestWithParam<SerializeCase> {};

// Whole byte strings are compared, so header order matters. Content-Type comes first, then extra
// headers, then Content-Length and Connection: close. The status line carries the bare number with
// no reason phrase.
TEST_P(SerializeTest, Bytes) {
  EXPECT_EQ(serializeHTTPResponse(GetParam().response), GetParam().bytes);
}

// In ErrorWithExtraHeader, Allow sits between Content-Type and Content-Length. BodyLengthInBytes
// has a four-byte body, so Content-Length counts bytes, not characters. An ok response with no
// body writes no Content-Type and still writes Content-Length: 0.
INSTANTIATE_TEST_SUITE_P(
    SerializeHTTPResponse, SerializeTest,
    ::testing::Values(
        SerializeCase{"Accepted", HTTPResponse::accepted(),
                      "HTTP/1.1 202\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        SerializeCase{"Data", HTTPResponse::data(R"({"a":1})"),
                      "HTTP/1.1 200\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
                      "Connection: close\r\n\r\n{\"a\":1}"},
        SerializeCase{"ErrorWithExtraHeader", HTTPResponse::error(405, "{}", {{"Allow", "POST"}}),
                      "HTTP/1.1 405\r\nContent-Type: application/json\r\nAllow: POST\r\n"
                      "Content-Length: 2\r\nConnection: close\r\n\r\n{}"},
        SerializeCase{"BodyLengthInBytes", HTTPResponse::data("\"\xc3\xa9\""),
                      "HTTP/1.1 200\r\nContent-Type: application/json\r\nContent-Length: 4\r\n"
                      "Connection: close\r\n\r\n\"\xc3\xa9\""},
        SerializeCase{"OkKeepsHeadersCarriesNoBody",
                      HTTPResponse{HTTPResponse::Kind::ok, 200, {{"X-A", "b"}}, std::nullopt},
                      "HTTP/1.1 200\r\nX-A: b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace zulmo
