/*
 * Resolves the relay host, keeps only the addresses `allow` accepts, and connects to them, all
 * bounded by one deadline. Resolution is bounded by a timer that cancels the resolver; the
 * connection is bounded by the stream's own expiry. A failure comes back with the step where it
 * happened, and both kinds of expiry are reported as timed_out.
 */
#include "mcpkit/relay/relay_connect.h"

#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zulmo {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;

namespace {

// Both a stream expiry and the resolver cancelled by the timer at the deadline become timed_out;
// any other error passes through unchanged.
std::error_code reported(const boost::system::error_code& error) {
  if (error == boost::beast::error::timeout || error == asio::error::operation_aborted) {
    return std::make_error_code(std::errc::timed_out);
  }
  return error;
}

}  // namespace

Task<std::optional<RelayConnectFailure>> connectToRelay(
    boost::beast::tcp_stream& stream, RelayEndpoint endpoint,
    std::chrono::steady_clock::time_point deadline,
    std::function<bool(const std::string& address)> allow) {
  using Step = RelayConnectFailure::Step;
  boost::system::error_code error;
  asio::ip::tcp::resolver resolver(stream.get_executor());
  // The resolver has no deadline of its own. The handler cancels it only when the timer actually
  // fired; the cancel() after resolving arrives with operation_aborted and does nothing.
  asio::steady_timer resolveTimer(stream.get_executor(), deadline);
  resolveTimer.async_wait([&resolver](const boost::system::error_code& e) {
    if (!e) resolver.cancel();
  });
  // Named, not temporaries in the co_await expression: g++ 12 frees a conditional's wrongly.
  const std::string name =
      endpoint.host.ends_with(".localhost") ? std::string("localhost") : endpoint.host;
  const std::string service = std::to_string(endpoint.port);
  const auto resolved =
      co_await resolver.async_resolve(name, service, redirect_error(use_awaitable, error));
  resolveTimer.cancel();
  if (error) co_return RelayConnectFailure{Step::resolve, reported(error)};

  std::vector<asio::ip::tcp::endpoint> addresses;
  for (const auto& entry : resolved) {
    if (!allow || allow(entry.endpoint().address().to_string())) {
      addresses.push_back(entry.endpoint());
    }
  }
  if (addresses.empty()) {
    // Names resolved but none was allowed: step check with permission_denied.
    co_return RelayConnectFailure{Step::check, std::make_error_code(std::errc::permission_denied)};
  }
  // async_connect tries the addresses in order until one connects; the expiry bounds all the
  // attempts together.
  stream.expires_at(deadline);
  co_await stream.async_connect(addresses, redirect_error(use_awaitable, error));
  if (error) co_return RelayConnectFailure{Step::connect, reported(error)};
  co_return std::nullopt;
}

}  // namespace zulmo
