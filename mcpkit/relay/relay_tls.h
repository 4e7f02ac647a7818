#pragma once
// The TLS client context of every relay connection: the system's certificate authorities, plus a
// certificate file the relayCAFile setting names, and peer verification on.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "mcpkit/core/task.h"

namespace zulmo {

// The most read of a relayCAFile: a bundle of a few hundred certificates fits.
inline constexpr std::size_t kMaxRelayCAFileBytes = std::size_t{4} << 20;

// Made on the blocking lane of the calling coroutine's io_context, since it reads files (the
// system's authorities, the CA file): a CA file on a slow disk, or a FIFO, never holds up the
// network threads. The CA file must be a regular file (a link to one is followed) of at most
// kMaxRelayCAFileBytes. Throws std::system_error, with a sentence naming the file, when it
// cannot be used.
Task<std::unique_ptr<boost::asio::ssl::context>> makeRelayTLSContext(std::filesystem::path caFile);

// Turns verification of `host` on for one connection (SNI and the certificate's name). Throws
// std::system_error when OpenSSL refuses the name.
template <class Stream>
void verifyRelayHost(Stream& stream, const std::string& host);

}  // namespace zulmo

#include "mcpkit/relay/relay_tls_impl.h"
