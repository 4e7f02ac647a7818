#pragma once
// The loopback listener's HTTP/1.1 framing: reading one request from the bytes of a connection and
// writing one response. Pure functions over bytes; no I/O.
//
// A request is complete once the header block (everything before the first CR LF CR LF) has been
// read and the body holds Content-Length bytes. Until then the answer is needMoreBytes. A header
// block that can never give a request (bytes that are not UTF-8, a request line of fewer than two
// parts) keeps answering needMoreBytes: the caller's byte cap or the peer's close ends it.
//
// Reading the header block:
// - request line split at spaces, empty parts dropped; method = first part as written; path = the
//   first non-empty piece of the target split at every "?" (a target of only "?" is kept whole);
//   query = what follows the "?" after that piece (see splitRequestTarget);
// - header lines: name = text before the first colon, unchanged; value = the rest trimmed of spaces
//   and tabs; a later line with the same name replaces the earlier one; lines without a colon are
//   ignored;
// - Content-Length (name in any letter case): a decimal integer with an optional sign; a value that
//   is not one counts as 0; a value too large to represent never completes; below 1 means no body.
//   Bytes beyond it are ignored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcpkit/server/http_message.h"

namespace zulmo {

struct HTTPParseResult {
  enum class Status { needMoreBytes, complete };
  Status status = Status::needMoreBytes;
  HTTPRequest request;  // filled only when complete

  bool complete() const { return status == Status::complete; }
};

// Collects the bytes of one connection and parses them as they arrive. Each append costs time in
// proportion to the new bytes: the search for the blank line resumes where it stopped and the
// header block is read once, so a body that trickles in byte by byte stays linear. Not thread-safe;
// one parser per connection.
class HTTPRequestParser {
 public:
  // Adds bytes at the end of what arrived so far and parses the whole. The request is given once,
  // in the first complete result; appends after it only collect bytes.
  HTTPParseResult append(std::string_view bytes);
  // Bytes collected so far.
  std::size_t size() const { return buffer_.size(); }

 private:
  enum class State { seekingBlankLine, readingBody, unusable, handedOver };

  State state_ = State::seekingBlankLine;
  std::string buffer_;
  std::size_t searchFrom_ = 0;  // no blank line starts before this offset
  std::size_t bodyStart_ = 0;
  std::int64_t contentLength_ = 0;
  HTTPRequest head_;  // method, path and header fields, once the header block is read
};

// Sets the request's path and query from a request target as the parser reads it: the path is the
// first non-empty piece between "?" characters, the query what follows the "?" after it. The relay
// tunnel reads a frame's target with it too.
void splitRequestTarget(std::string_view target, HTTPRequest& request);

// Parses a whole buffer at once.
HTTPParseResult parseHTTPRequest(std::string_view buffer);

// "HTTP/1.1 {status}" (no reason phrase), the response's own header fields, Content-Length,
// "Connection: close", a blank line and the body. The status is 202 for accepted, 200 for ok, data
// and stream, the response's own for error; only data and error carry a body.
std::string serializeHTTPResponse(const HTTPResponse& response);

// The same bytes in two parts: everything up to the blank line, and the body (empty when the
// response carries none), so that a large body is written as it is rather than copied behind.
struct SerializedHTTPResponse {
  std::string head;
  std::string_view body;  // into the response
};
SerializedHTTPResponse serializeHTTPResponseParts(const HTTPResponse& response);

}  // namespace zulmo
