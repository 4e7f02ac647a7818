/*
 * Frames one HTTP/1.1 request from a connection's growing bytes and turns a response back into
 * bytes. HTTPRequestParser::append is a small state machine: it resumes the blank-line search
 * where it stopped, has readHead parse the header block once into head_, then waits for
 * Content-Length body bytes. The complete request is moved out with the result, after which the
 * parser only stores bytes.
 */
#include "mcpkit/server/http_request_parser.h"

#include <limits>
#include <optional>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";

// A decimal integer with an optional sign. Magnitudes beyond the 64-bit range saturate instead of
// wrapping, so a huge Content-Length stays huge and never completes.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // With value 922337203685477580 and digit 8, (kMax - 8) / 10 is 922337203685477579, smaller
    // than value, so value becomes kMax instead of wrapping; later digits keep it at kMax.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  // A negative value gives a length below 1, which append treats as no body.
  return negative ? -value : value;
}

// The first two space-separated parts of the request line, empty parts dropped.
bool readRequestLine(std::string_view line, std::string_view& method, std::string_view& target) {
  std::string_view parts[2];
  std::size_t count = 0;
  // Only two parts are taken, so a third one such as the HTTP version is never read or checked.
  while (count < 2) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    parts[count++] = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  if (count < 2) return false;
  method = parts[0];
  target = parts[1];
  return true;
}

}  // namespace

void splitRequestTarget(std::string_view target, HTTPRequest& request) {
  request.query.reset();
  std::string_view rest = target;
  while (!rest.empty()) {
    const auto mark = rest.find('?');
    if (mark != 0) {
      request.path = std::string(rest.substr(0, mark));
      if (mark != std::string_view::npos) request.query = std::string(rest.substr(mark + 1));
      return;
    }
    rest.remove_prefix(1);
  }
  request.path = std::string(target);  // only "?" characters
}

namespace {

// Reads the header block into `head` and the content length; false when it can never give a
// request.
bool readHead(std::string_view block, HTTPRequest& head, std::int64_t& contentLength) {
  // The whole block is checked at once, so one invalid byte anywhere in it makes the request
  // unusable.
  if (!isValidUTF8(block)) return false;
  auto lineEnd = block.find(kLineBreak);
  std::string_view method;
  std::string_view target;
  if (!readRequestLine(block.substr(0, lineEnd), method, target)) return false;
  head.method = std::string(method);
  splitRequestTarget(target, head);

  // Each pass drops the previous line and its CR LF; the block's last line has no CR LF after it,
  // so lineEnd becomes npos and the loop ends after reading it.
  while (lineEnd != std::string_view::npos) {
    block.remove_prefix(lineEnd + kLineBreak.size());
    lineEnd = block.find(kLineBreak);
    const auto line = block.substr(0, lineEnd);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.set(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  contentLength = 0;
  if (const auto* value = head.headers.find("content-length")) {
    // A value that is not a decimal integer, such as "12abc", counts as 0, so the request
    // completes without a body.
    contentLength = decimalInteger(*value).value_or(0);
  }
  return true;
}

}  // namespace

HTTPParseResult HTTPRequestParser::append(std::string_view bytes) {
  buffer_.append(bytes);
  const std::string_view buffer(buffer_);

  if (state_ == State::seekingBlankLine) {
    const auto blank = buffer.find(kBlankLine, searchFrom_);
    // The search restarts three bytes before the end: a 10-byte buffer ending in "\r\n\r" resumes
    // at offset 7, so a "\n" in the next append completes the match.
    if (blank == std::string_view::npos) {
      // The blank line may straddle the next append.
      searchFrom_ = buffer.size() < kBlankLine.size() ? 0 : buffer.size() - (kBlankLine.size() - 1);
      return {};
    }
    if (!readHead(buffer.substr(0, blank), head_, contentLength_)) {
      state_ = State::unusable;  // the first blank line is fixed, so more bytes cannot help
      return {};
    }
    bodyStart_ = blank + kBlankLine.size();
    state_ = State::readingBody;
  }
  if (state_ != State::readingBody) return {};

  const std::size_t available = buffer.size() - bodyStart_;
  // Content-Length 5 with 3 body bytes waits for more; with 7 bytes, the first 5 become the body
  // and the other 2 are ignored.
  if (contentLength_ > 0 && static_cast<std::uint64_t>(contentLength_) > available) return {};

  // The head goes with the result: a complete request ends the parser's work.
  HTTPParseResult result{HTTPParseResult::Status::complete, std::move(head_)};
  // Afterwards both branches above are skipped and needMoreBytes is returned, so the request is
  // never given twice.
  state_ = State::handedOver;
  if (contentLength_ > 0) {
    result.request.body =
        std::string(buffer.substr(bodyStart_, static_cast<std::size_t>(contentLength_)));
  }
  return result;
}

HTTPParseResult parseHTTPRequest(std::string_view buffer) {
  HTTPRequestParser parser;
  return parser.append(buffer);
}

SerializedHTTPResponse serializeHTTPResponseParts(const HTTPResponse& response) {
  int status = 200;
  bool carriesBody = false;
  // accepted is always 202 and data always 200 whatever response.status holds; only error uses its
  // own status.
  switch (response.kind) {
    case HTTPResponse::Kind::accepted:
      status = 202;
      break;
    case HTTPResponse::Kind::ok:
    case HTTPResponse::Kind::stream:
      break;
    case HTTPResponse::Kind::data:
      carriesBody = true;
      break;
    case HTTPResponse::Kind::error:
      status = response.status;
      carriesBody = true;
      break;
  }
  SerializedHTTPResponse parts;
  parts.body = carriesBody && response.body ? std::string_view(*response.body) : std::string_view();

  std::string& out = parts.head;
  out.reserve(96);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(parts.body.size());
  out += "\r\nConnection: close\r\n\r\n";
  return parts;
}

std::string serializeHTTPResponse(const HTTPResponse& response) {
  auto parts = serializeHTTPResponseParts(response);
  parts.head += parts.body;
  return std::move(parts.head);
}

}  // namespace zulmo
