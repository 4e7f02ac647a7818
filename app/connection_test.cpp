/*
 * Runs the connection test: one JSON-RPC tools/call, POSTed to the address apps are given and
 * judged by its status and body. run parses the address, sends https through sendRelayHTTP and
 * plain http through plainExchange, and turns every outcome into a ConnectionTestResult. A bad
 * address, any exception, a non-200 answer or one without a "result" member each give a fixed
 * sentence, and success reports the round trip in milliseconds. plainExchange bounds resolve,
 * connect, write and read together with one 10 s timer that closes the socket when it fires.
 */
#include "app/connection_test.h"

#include <charconv>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/relay/relay_http_client.h"
#include "mcpkit/relay/request_url.h"

namespace zulmo {
namespace {

using Clock = std::chrono::steady_clock;

// Plain HTTP, read leniently: Zulmo's own listener writes its status line without a reason
// phrase ("HTTP/1.1 200"), which stricter parsers refuse. The server closes the connection after
// its answer, so the answer is everything until then.
Task<RelayHTTPResponse> plainExchange(boost::asio::any_io_executor executor,
                                      const RelayEndpoint& endpoint,
                                      const RelayHTTPRequest& request) {
  namespace asio = boost::asio;
  using asio::redirect_error;
  using asio::use_awaitable;
  // The largest answer read, set as the dynamic buffer's maximum size: 8 MiB.
  constexpr std::size_t kMaxAnswer = std::size_t{8} * 1024 * 1024;

  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::socket socket(executor);
  bool expired = false;
  asio::steady_timer deadline(executor, ConnectionTest::kLimit);
  // When the 10 s run out, cancelling the resolver and closing the socket makes the pending
  // operation finish with an error. A cancelled wait arrives with an error set and does nothing.
  deadline.async_wait([&](const boost::system::error_code& error) {
    if (error) return;
    expired = true;
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  // Each failure cancels the timer first. It then throws std::system_error with timed_out when the
  // deadline caused the error, else with the operation's own error.
  const auto fail = [&](const boost::system::error_code& error) {
    deadline.cancel();
    throw std::system_error(expired ? std::make_error_code(std::errc::timed_out)
                                    : std::error_code(error));
  };

  boost::system::error_code error;
  // A name under .localhost is resolved as plain localhost, while the Host field below keeps the
  // name as given.
  const std::string name =
      endpoint.host.ends_with(".localhost") ? std::string("localhost") : endpoint.host;
  const std::string service = std::to_string(endpoint.port);
  const auto addresses =
      co_await resolver.async_resolve(name, service, redirect_error(use_awaitable, error));
  if (error) fail(error);
  co_await asio::async_connect(socket, addresses, redirect_error(use_awaitable, error));
  if (error) fail(error);

  // "Connection: close" makes the server end the connection after its answer, and that close is
  // what ends the read below.
  std::string message = request.method + " " + request.target +
                        " HTTP/1.1\r\nHost: " + endpoint.hostField() + "\r\nConnection: close\r\n";
  for (const auto& [field, value] : request.headers) {
    message.append(field).append(": ").append(value).append("\r\n");
  }
  message += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
  co_await asio::async_write(socket, asio::buffer(message), redirect_error(use_awaitable, error));
  if (error) fail(error);

  std::string answer;
  auto buffer = asio::dynamic_buffer(answer, kMaxAnswer);
  // Reads until the server closes the connection. eof is the normal end; any other error fails.
  co_await asio::async_read(socket, buffer, redirect_error(use_awaitable, error));
  if (error && error != asio::error::eof) fail(error);
  deadline.cancel();

  // "HTTP/1.x NNN[ reason]" CRLF headers CRLF CRLF body
  RelayHTTPResponse response;
  const auto headEnd = answer.find("\r\n\r\n");
  // The answer needs at least "HTTP/1.x NNN" (12 characters) and the blank line after the headers.
  // Header fields are not read at all.
  if (!answer.starts_with("HTTP/1.") || answer.size() < 12 || headEnd == std::string::npos) {
    throw std::system_error(std::make_error_code(std::errc::protocol_error));
  }
  // The status code starts at offset 9: in "HTTP/1.1 200", characters 9 to 11 are "200".
  const auto code = std::string_view(answer).substr(9, 3);
  if (std::from_chars(code.data(), code.data() + code.size(), response.status).ec != std::errc()) {
    throw std::system_error(std::make_error_code(std::errc::protocol_error));
  }
  response.body = answer.substr(headEnd + 4);
  co_return response;
}

bool hasResult(const std::string& body) {
  // Parses without exceptions, so invalid JSON yields a discarded value, which is not an object. A
  // JSON-RPC error answer carries "error" instead of "result" and fails too.
  const auto document = nlohmann::json::parse(body, nullptr, false);
  return document.is_object() && document.contains("result");
}

}  // namespace

Task<ConnectionTestResult> ConnectionTest::run(boost::asio::any_io_executor executor,
                                               std::string url, std::string key, bool throughRelay,
                                               std::filesystem::path caFile) {
  auto target = RequestURL::parse(url, std::move(caFile));
  if (!target) co_return ConnectionTestResult{false, kBadAddress};

  RelayHTTPRequest request;
  request.method = "POST";
  request.target = target->target;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Authorization", "Bearer " + key}};
  request.body = kBody;

  const auto started = Clock::now();
  RelayHTTPResponse response;
  try {
    // https goes through the relay HTTP client with the same 10 s limit; plain http goes through
    // plainExchange.
    if (target->endpoint.tls) {
      response = co_await sendRelayHTTP(executor, target->endpoint, std::move(request), kLimit);
    } else {
      response = co_await plainExchange(executor, target->endpoint, request);
    }
  } catch (const std::exception&) {
    co_return ConnectionTestResult{false, kUnreachable};
  }
  // Covers resolve, connect and the whole exchange; 42 ms reads "Your computer answered. 42 ms."
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (response.status != 200 || !hasResult(response.body)) {
    co_return ConnectionTestResult{false, kImproper};
  }
  co_return ConnectionTestResult{
      true, std::string(throughRelay ? "Your computer answered from the internet."
                                     : "Your computer answered.") +
                " " + std::to_string(elapsed) + " ms."};
}

}  // namespace zulmo
