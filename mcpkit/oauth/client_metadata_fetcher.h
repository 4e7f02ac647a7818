#pragma once
// ClientMetadataFetcher: the port through which the OAuth server reads a client ID metadata
// document (a client_id that is an https URL names a JSON document describing the client). The
// real fetcher (app/, on the relay library's HTTPS client) connects only to a public address,
// follows no redirect and keeps to kMaxBytes and kTimeLimit; tests use a fake.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "mcpkit/core/task.h"

namespace zulmo {

struct FetchedDocument {
  int status = 0;  // a redirect is a status like any other: the server refuses it
  std::string body;
  // From Cache-Control max-age (no-store and no-cache give zero); nothing when not said.
  std::optional<std::chrono::seconds> maxAge;
};

class ClientMetadataFetcher {
 public:
  static constexpr std::size_t kMaxBytes = 16384;
  static constexpr std::chrono::seconds kTimeLimit{5};

  virtual ~ClientMetadataFetcher() = default;
  // GETs `url` (an https URL the server has checked). A sentence saying why there is no answer
  // when the host is no public address, the body is larger than kMaxBytes, the time ran out or the
  // transport failed. Runs on any executor; never blocks a thread.
  virtual Task<std::variant<FetchedDocument, std::string>> fetch(std::string url) = 0;
};

}  // namespace zulmo
