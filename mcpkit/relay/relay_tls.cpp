#include "mcpkit/relay/relay_tls.h"

#include <system_error>

namespace zulmo {

boost::asio::ssl::context makeRelayTLSContext(const std::filesystem::path& caFile) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  context.set_options(boost::asio::ssl::context::default_workarounds |
                      boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  context.set_default_verify_paths();
  if (!caFile.empty()) {
    boost::system::error_code error;
    context.load_verify_file(caFile.string(), error);
    if (error) {
      throw std::system_error(std::error_code(error),
                              "cannot read the relay certificate " + caFile.string());
    }
  }
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

}  // namespace zulmo
