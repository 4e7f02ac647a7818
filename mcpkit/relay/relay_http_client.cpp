// The one place the HTTP side of Boost.Beast is compiled (slow to build: keep it here).
#include "mcpkit/relay/relay_http_client.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "mcpkit/relay/relay_connect.h"
#include "mcpkit/relay/relay_tls.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::redirect_error;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// Beast's own time-out and a cancelled operation (the expiry set through expires_after) both come
// out as std::errc::timed_out, so callers see one code for a missed deadline; any other error
// keeps its Boost code.
[[noreturn]] void fail(const boost::system::error_code& error, const char* what) {
  if (error == beast::error::timeout || error == asio::error::operation_aborted) {
    throw std::system_error(std::make_error_code(std::errc::timed_out), what);
  }
  throw std::system_error(std::error_code(error), what);
}

// Longer is no status line: the parser then says what is wrong.
constexpr std::size_t kMaxStatusLine = 4096;

// "HTTP/1.1 200" with nothing after the code: the space before the (empty) reason phrase left out,
// as some servers (Zulmo's own listener among them) send it. Beast insists on that space.
void withReasonSpace(beast::flat_buffer& buffer) {
  const auto* begin = static_cast<const char*>(buffer.data().data());
  const std::string_view bytes(begin, buffer.size());
  const auto end = bytes.find("\r\n");
  // Only a status line exactly 12 bytes long qualifies: "HTTP/1.1 200\r\n" has its CRLF at 12, a
  // space at 8 and digits at 9 to 11. "HTTP/1.1 200 OK" has its CRLF later and is left alone.
  if (end != 12 || !bytes.starts_with("HTTP/1.") || bytes[8] != ' ') return;
  if (!std::all_of(bytes.begin() + 9, bytes.begin() + 12,
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return;
  }
  // Rebuilds the whole buffer as "HTTP/1.1 200 " plus everything after it, including any header
  // and body bytes already read, so the parser starts from the fixed text.
  std::string fixed(bytes.substr(0, 12));
  fixed += ' ';
  fixed += bytes.substr(12);
  buffer.consume(buffer.size());
  const auto room = buffer.prepare(fixed.size());
  asio::buffer_copy(room, asio::buffer(fixed));
  buffer.commit(fixed.size());
}

Clock::duration remaining(Clock::time_point deadline) {
  // A passed deadline gives zero, which makes the next operation expire at once instead of being
  // given a negative duration.
  return std::max(Clock::duration::zero(), deadline - Clock::now());
}

template <class Stream>
Task<RelayHTTPResponse> exchange(Stream& stream, beast::tcp_stream& lowest,
                                 const RelayEndpoint& endpoint, const RelayHTTPRequest& request,
                                 Clock::time_point deadline) {
  http::request<http::string_body> message{http::string_to_verb(request.method), request.target,
                                           11};
  // A method name Beast has no verb for is still sent, as its own text.
  if (message.method() == http::verb::unknown) message.method_string(request.method);
  message.set(http::field::host, endpoint.hostField());
  message.set(http::field::connection, "close");
  // These are set after Host and Connection, so a field of the same name in the request replaces
  // the endpoint's one.
  for (const auto& [name, value] : request.headers) message.set(name, value);
  if (!request.body.empty()) message.body() = request.body;
  message.prepare_payload();

  boost::system::error_code error;
  // Each step re-arms the timer with whatever time is left, so the write, the read and the parse
  // share one deadline instead of each getting the full limit.
  lowest.expires_after(remaining(deadline));
  co_await http::async_write(stream, message, redirect_error(use_awaitable, error));
  if (error) fail(error, "cannot send the request to the relay");

  beast::flat_buffer buffer;
  lowest.expires_after(remaining(deadline));
  // The status line first, as it came: it may need the space Beast insists on.
  while (buffer.size() < kMaxStatusLine &&
         std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size())
                 .find("\r\n") == std::string_view::npos) {
    const auto read = co_await stream.async_read_some(buffer.prepare(kMaxStatusLine),
                                                      redirect_error(use_awaitable, error));
    if (error) fail(error, "cannot read the relay's answer");
    buffer.commit(read);
  }
  withReasonSpace(buffer);
  http::response_parser<http::string_body> parser;
  parser.body_limit(request.maxBodyBytes);
  lowest.expires_after(remaining(deadline));
  co_await http::async_read(stream, buffer, parser, redirect_error(use_awaitable, error));
  // Checked before the general case, so an oversized body gives message_size instead of the
  // parser's own error code.
  if (error == http::error::body_limit) {
    throw std::system_error(std::make_error_code(std::errc::message_size),
                            "the answer is too large");
  }
  if (error) fail(error, "cannot read the relay's answer");

  RelayHTTPResponse response;
  const auto& reply = parser.get();
  response.status = static_cast<int>(reply.result_int());
  for (const auto& field : reply) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = reply.body();
  co_return response;
}

// Turns connectToRelay's failure report into an exception whose message names the step that
// failed, keeping that step's error code.
Task<void> connectOrThrow(beast::tcp_stream& stream, RelayEndpoint endpoint,
                          Clock::time_point deadline,
                          std::function<bool(const std::string&)> allow) {
  auto connecting = connectToRelay(stream, std::move(endpoint), deadline, std::move(allow));
  const auto failure = co_await std::move(connecting);
  if (!failure) co_return;
  switch (failure->step) {
    case RelayConnectFailure::Step::resolve:
      throw std::system_error(failure->code, "cannot find the relay's address");
    case RelayConnectFailure::Step::check:
      throw std::system_error(failure->code, "the address is not a public one");
    case RelayConnectFailure::Step::connect:
      throw std::system_error(failure->code, "cannot connect to the relay");
  }
}

}  // namespace

Task<RelayHTTPResponse> sendRelayHTTP(asio::any_io_executor executor, RelayEndpoint endpoint,
                                      RelayHTTPRequest request, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  boost::system::error_code error;

  // Plain HTTP: the one TCP stream serves as both the stream and its lowest layer.
  if (!endpoint.tls) {
    beast::tcp_stream stream(executor);
    co_await connectOrThrow(stream, endpoint, deadline, request.allowAddress);
    auto response = co_await exchange(stream, stream, endpoint, request, deadline);
    // The shutdown error is ignored because the response is already complete.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, error);
    co_return response;
  }

  const auto context = co_await makeRelayTLSContext(endpoint.caFile);
  beast::ssl_stream<beast::tcp_stream> stream(executor, *context);
  // Set before connecting, so SNI and the name check are in place for the handshake.
  verifyRelayHost(stream, endpoint.host);
  auto& lowest = beast::get_lowest_layer(stream);
  co_await connectOrThrow(lowest, endpoint, deadline, request.allowAddress);
  lowest.expires_after(remaining(deadline));
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  redirect_error(use_awaitable, error));
  if (error) fail(error, "cannot open a secure connection to the relay");
  auto response = co_await exchange(stream, lowest, endpoint, request, deadline);
  // The TLS close gets two seconds of its own, independent of the overall deadline. Its error is
  // not checked, because the answer is already in hand.
  lowest.expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(redirect_error(use_awaitable, error));  // the answer is in
  co_return response;
}

}  // namespace zulmo
