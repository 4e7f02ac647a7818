/*
 * Builds the header-field store and the response factories that MCPService::handle and the
 * serializer share. HeaderFields::set keeps fields in arrival order and, once kScannedFields
 * distinct names are held, indexes them by exact name, while find still scans case-insensitively.
 * Each factory sets the kind, which decides the status and whether the body is written.
 */
#include "mcpkit/server/http_message.h"

#include <algorithm>

namespace zulmo {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // ASCII only, as header names are; no locale lookup per byte.
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
  return std::ranges::equal(a, b,
                            [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

void HeaderFields::set(std::string name, std::string value) {
  if (positions_.empty()) {
    // A request's usual dozen fields: a scan costs less than indexing them.
    for (auto& field : fields_) {
      if (field.first == name) {
        field.second = std::move(value);
        return;
      }
    }
    // The 16th distinct name is still appended here; the 17th builds the index from all 16 and
    // then goes through it, so from then on positions_ holds every name.
    if (fields_.size() < kScannedFields) {
      fields_.emplace_back(std::move(name), std::move(value));
      return;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) positions_.emplace(fields_[i].first, i);
  }
  // try_emplace stores the next index only for a new name; for a known one it leaves the map as it
  // is and gives the existing index.
  const auto [position, added] = positions_.try_emplace(name, fields_.size());
  if (added) {
    fields_.emplace_back(std::move(name), std::move(value));
  } else {
    fields_[position->second].second = std::move(value);
  }
}

const std::string* HeaderFields::find(std::string_view name) const {
  for (const auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) return &field.second;
  }
  return nullptr;
}

HTTPResponse HTTPResponse::accepted() { return {Kind::accepted, 202, {}, std::nullopt}; }

HTTPResponse HTTPResponse::data(std::string json) {
  return {Kind::data, 200, {{"Content-Type", "application/json"}}, std::move(json)};
}

HTTPResponse HTTPResponse::error(int status, std::string body,
                                 std::vector<std::pair<std::string, std::string>> extraHeaders) {
  HTTPResponse response{
      Kind::error, status, {{"Content-Type", "application/json"}}, std::move(body)};
  for (auto& header : extraHeaders) response.headers.push_back(std::move(header));
  return response;
}

HTTPResponse HTTPResponse::content(int status, std::string contentType, std::string body,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  // Kind::error is the only kind for which serializeHTTPResponseParts writes both this status and
  // the body.
  HTTPResponse response{
      Kind::error, status, {{"Content-Type", std::move(contentType)}}, std::move(body)};
  for (auto& header : headers) response.headers.push_back(std::move(header));
  return response;
}

}  // namespace zulmo
