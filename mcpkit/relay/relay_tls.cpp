/*
 * Builds the TLS client context for relay connections away from the network threads.
 * makeRelayTLSContext hands makeContext to the file lane, which loads the system authorities and
 * any extra CA file and turns peer verification on.
 */
#include "mcpkit/relay/relay_tls.h"

#include <cerrno>
#include <system_error>

#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

std::unique_ptr<boost::asio::ssl::context> makeContext(const std::filesystem::path& caFile) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  // Only TLS 1.2 and later remain allowed.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context->set_default_verify_paths();
  if (!caFile.empty()) {
    // errno is cleared first, so a failed read that leaves it untouched is reported as EINVAL
    // rather than as a stale code.
    errno = 0;
    const auto pem = readRegularFile(caFile, kMaxRelayCAFileBytes, Symlinks::follow);
    if (!pem) {
      throw std::system_error(std::error_code(errno != 0 ? errno : EINVAL, std::generic_category()),
                              "cannot read the relay certificate " + caFile.string() +
                                  " (it must be a readable regular file of at most 4 MiB)");
    }
    boost::system::error_code error;
    context->add_certificate_authority(boost::asio::buffer(*pem), error);
    if (error) {
      throw std::system_error(std::error_code(error),
                              "cannot use the relay certificate " + caFile.string());
    }
  }
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

}  // namespace

Task<std::unique_ptr<boost::asio::ssl::context>> makeRelayTLSContext(std::filesystem::path caFile) {
  // The lambda holds caFile by reference; caFile lives in this coroutine's frame until the awaited
  // call returns.
  co_return co_await runBlocking(BlockingLane::files, [&] { return makeContext(caFile); });
}

}  // namespace zulmo
