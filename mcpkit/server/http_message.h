#pragma once
// The request record and response that MCPService::handle takes and gives; shared by the loopback
// listener and the relay tunnel.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zulmo {

// Header fields in arrival order, names as sent. Lookups ignore case; a later field with the same
// name (exact spelling) replaced an earlier one when the request was parsed.
class HeaderFields {
 public:
  // Replaces the value of a field with exactly this name, else appends one. Constant time on
  // average, so a header block of many fields is read in linear time.
  void set(std::string name, std::string value);
  // Case-insensitive lookup; with several names differing only in case, the first set wins.
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  // Up to this many fields are found by a scan; beyond, through positions_.
  static constexpr std::size_t kScannedFields = 16;
  std::vector<std::pair<std::string, std::string>> fields_;
  // Exact name -> index in fields_; empty while the fields are few.
  std::unordered_map<std::string, std::size_t> positions_;
};

struct HTTPRequest {
  std::string method;
  HeaderFields headers;
  std::optional<std::string> body;
  std::optional<std::string> path;
  // The query of the request target: the text after the "?" that ends the path, without it;
  // absent when the target has none.
  std::optional<std::string> query = std::nullopt;
  // The public origin ("https://NAME.DOMAIN[:PORT]") a request that came through the relay tunnel
  // was sent to, set by the tunnel client from its own identity, never from a header field. Absent
  // for a request that reached the loopback listener.
  std::optional<std::string> publicOrigin = std::nullopt;
};

struct HTTPResponse {
  enum class Kind { accepted, ok, data, stream, error };
  Kind kind = Kind::accepted;
  int status = 202;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;

  static HTTPResponse accepted();
  static HTTPResponse data(std::string json);
  static HTTPResponse error(int status, std::string body,
                            std::vector<std::pair<std::string, std::string>> extraHeaders = {});
  // Any status with a body of any type (a page, a redirect, a document): serialized like an error,
  // with exactly these header fields besides Content-Type.
  static HTTPResponse content(int status, std::string contentType, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {});
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zulmo
