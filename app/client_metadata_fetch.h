#pragma once
// PublicClientMetadataFetcher: the OAuth server's ClientMetadataFetcher on the relay library's
// HTTPS client. Only https, only to an address on the internet at large (checked on the resolved
// addresses, which are the only ones connected to), no redirect followed, at most
// ClientMetadataFetcher::kMaxBytes within kTimeLimit.

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/oauth/client_metadata_fetcher.h"

namespace zulmo {

class PublicClientMetadataFetcher : public ClientMetadataFetcher {
 public:
  explicit PublicClientMetadataFetcher(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  Task<std::variant<FetchedDocument, std::string>> fetch(std::string url) override;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace zulmo
