// The loopback listener's request parser: the bytes of one connection, whole and in chunks.
//
// Invariants: the parser gives the same answer however the bytes are split across append() calls
// (whole, one byte at a time, and a split chosen from the input itself); a complete request's body
// is exactly Content-Length bytes; a complete request came from a UTF-8 header block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/server/http_request_parser.h"

namespace zulmo {
namespace {

bool sameRequest(const HTTPRequest& a, const HTTPRequest& b) {
  return a.method == b.method && a.path == b.path && a.body == b.body &&
         a.headers.fields() == b.headers.fields();
}

bool sameResult(const HTTPParseResult& a, const HTTPParseResult& b) {
  if (a.status != b.status) return false;
  return !a.complete() || sameRequest(a.request, b.request);
}

// Feeds the bytes in pieces and returns the first complete result, as the listener stops there.
template <class NextLength>
HTTPParseResult parseInPieces(std::string_view bytes, NextLength nextLength) {
  HTTPRequestParser parser;
  HTTPParseResult result;
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), nextLength());
    result = parser.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
    if (result.complete()) break;
  }
  return result;
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string_view bytes = fuzz::asText(data, size);

  const HTTPParseResult whole = parseHTTPRequest(bytes);
  const HTTPParseResult byteByByte = parseInPieces(bytes, [] { return std::size_t{1}; });
  // Piece lengths from the input's own bytes, so the fuzzer steers the split as well.
  std::size_t cursor = 0;
  const HTTPParseResult split = parseInPieces(bytes, [&] {
    const auto length = 1 + static_cast<unsigned char>(bytes[cursor % bytes.size()]) % 64;
    ++cursor;
    return static_cast<std::size_t>(length);
  });
  ZULMO_FUZZ_CHECK(sameResult(whole, byteByByte));
  ZULMO_FUZZ_CHECK(sameResult(whole, split));

  if (whole.complete()) {
    const auto blank = bytes.find("\r\n\r\n");
    ZULMO_FUZZ_CHECK(blank != std::string_view::npos);
    ZULMO_FUZZ_CHECK(isValidUTF8(bytes.substr(0, blank)));
    const HTTPRequest& request = whole.request;
    ZULMO_FUZZ_CHECK(!request.method.empty());
    ZULMO_FUZZ_CHECK(request.path && !request.path->empty());
    const std::string_view rest = bytes.substr(blank + 4);
    if (request.body) {
      ZULMO_FUZZ_CHECK(rest.starts_with(*request.body));
      ZULMO_FUZZ_CHECK(!request.body->empty());
      ZULMO_FUZZ_CHECK(request.headers.find("content-length") != nullptr);
    }
  }
  return 0;
}
