#pragma once
// The TLS client context of every relay connection: the system's certificate authorities, plus a
// certificate file the relayCAFile setting names, and peer verification on.

#include <filesystem>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace zulmo {

// Throws std::system_error when the CA file cannot be read.
boost::asio::ssl::context makeRelayTLSContext(const std::filesystem::path& caFile);

// Turns verification of `host` on for one connection (SNI and the certificate's name). Throws
// std::system_error when OpenSSL refuses the name.
template <class Stream>
void verifyRelayHost(Stream& stream, const std::string& host);

}  // namespace zulmo

#include "mcpkit/relay/relay_tls_impl.h"
