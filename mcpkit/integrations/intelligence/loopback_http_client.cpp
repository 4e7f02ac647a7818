/*
 * Performs one HTTP/1.1 request over a Beast TCP stream under a single deadline. It tries the
 * URL's addresses in turn, writes the request, reads the header and checks the declared length,
 * then reads the body and returns the status and body. Every failure leaves as HTTPClientError.
 * Timeouts become timedOut, other stream errors become protocol, failing every address gives
 * unreachable, and an oversize body gives tooLarge.
 */
#include "mcpkit/integrations/intelligence/loopback_http_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zulmo {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::redirect_error;
using boost::asio::use_awaitable;

// Maps a Beast error to an exception named after the step that failed, for example "Sending timed
// out" or "Reading: end of stream".
[[noreturn]] void fail(const boost::system::error_code& error, const char* step) {
  if (error == beast::error::timeout) {
    throw HTTPClientError(HTTPClientError::Kind::timedOut, std::string(step) + " timed out");
  }
  throw HTTPClientError(HTTPClientError::Kind::protocol,
                        std::string(step) + ": " + error.message());
}

}  // namespace

Task<HTTPReply> loopbackRequest(const LoopbackURL& url, std::string method, std::string target,
                                std::string body, std::chrono::milliseconds limit) {
  auto executor = co_await boost::asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  // One deadline for the whole exchange.
  stream.expires_after(limit);
  boost::system::error_code error;
  // Holds the last connect error's text; it is empty when there are no addresses.
  std::string refused;
  bool connected = false;
  for (const auto& address : url.addresses) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(address), url.port);
    co_await stream.async_connect(endpoint, redirect_error(use_awaitable, error));
    if (!error) {
      connected = true;
      break;
    }
    // The one deadline has already run out, so trying the next address would not help.
    if (error == beast::error::timeout) fail(error, "Connecting");
    refused = error.message();
    // Closes the failed socket so the next connect starts on a fresh one.
    stream.socket().close(error);
  }
  if (!connected) {
    throw HTTPClientError(HTTPClientError::Kind::unreachable, "Connecting: " + refused);
  }

  // 11 means HTTP/1.1.
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, url.host);
  request.set(http::field::user_agent, "Zulmo");
  request.set(http::field::accept, "application/json");
  // A GET such as /v1/models has no body, so it also gets no Content-Type.
  if (!body.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
  }
  // Sets Content-Length from the body, or none for an empty one.
  request.prepare_payload();
  co_await http::async_write(stream, request, redirect_error(use_awaitable, error));
  if (error) fail(error, "Sending");

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxReplyBytes);
  // The header first, and the declared length checked before any of the body is read: a whole
  // read let a body with a Content-Length past the limit.
  co_await http::async_read_header(stream, buffer, parser, redirect_error(use_awaitable, error));
  // When the length is not declared (chunked), it counts as 0 here, so only body_limit limits the
  // read. A declared Content-Length of 20 MiB is refused before any of the body is read.
  if (error == http::error::body_limit ||
      (!error && parser.content_length().value_or(0) > kMaxReplyBytes)) {
    throw HTTPClientError(HTTPClientError::Kind::tooLarge, "the reply is too large");
  }
  if (error) fail(error, "Reading");
  // Continues with the same parser and buffer, so the header is not read twice.
  co_await http::async_read(stream, buffer, parser, redirect_error(use_awaitable, error));
  if (error == http::error::body_limit) {
    throw HTTPClientError(HTTPClientError::Kind::tooLarge, "the reply is too large");
  }
  if (error) fail(error, "Reading");
  // A shutdown error is ignored, because the reply has already been read in full.
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  HTTPReply reply;
  reply.status = parser.get().result_int();
  reply.body = std::move(parser.get().body());
  co_return reply;
}

}  // namespace zulmo
