#include "mcpkit/core/json_value.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"

namespace zulmo {

// Converts between nlohmann::json and the JSONValue variant. On input, whole-number floats become
// integers, and strings that parse as data URLs become JSONData. On output, JSONData is written
// back as a base64 data URL. Each accessor returns a value only when the variant holds exactly
// that alternative. There is no conversion, so intValue on a stored double gives nullopt.
std::optional<bool> JSONValue::boolValue() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}
std::optional<std::int64_t> JSONValue::intValue() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  return std::nullopt;
}
std::optional<double> JSONValue::doubleValue() const {
  if (auto* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}
const std::string* JSONValue::textValue() const { return std::get_if<std::string>(&value_); }
const JSONData* JSONValue::dataValue() const { return std::get_if<JSONData>(&value_); }
const JSONArray* JSONValue::arrayValue() const { return std::get_if<JSONArray>(&value_); }
const JSONObject* JSONValue::objectValue() const { return std::get_if<JSONObject>(&value_); }

JSONValue JSONValue::fromJSON(const nlohmann::json& json) {
  using T = nlohmann::json::value_t;
  switch (json.type()) {
    case T::null:
    case T::discarded:
      return {};
    case T::boolean:
      return json.get<bool>();
    case T::number_integer:
      return json.get<std::int64_t>();
    // An unsigned value above INT64_MAX, such as 18446744073709551615, is kept as a double.
    case T::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case T::number_float: {
      // A whole number is an integer however it was written ("15.0", "1.5e1"); beyond the
      // integer range it stays a double.
      const double d = json.get<double>();
      constexpr double kTwoTo63 = 9223372036854775808.0;
      // The trunc test rejects 1.5. The range, -2^63 inclusive to 2^63 exclusive, keeps the cast
      // defined, so 1e19 stays a double.
      if (std::trunc(d) == d && d >= -kTwoTo63 && d < kTwoTo63) return static_cast<std::int64_t>(d);
      return d;
    }
    case T::string: {
      const auto& s = json.get_ref<const std::string&>();
      // Any string that parses as a data URL becomes data. "data:,hi" becomes
      // JSONData{"text/plain", "hi"}, and toJSON then writes "data:text/plain;base64,aGk=".
      if (auto data = parseDataURL(s)) return std::move(*data);
      return s;
    }
    case T::binary:
      return JSONData{"application/octet-stream",
                      std::string(json.get_binary().begin(), json.get_binary().end())};
    case T::array: {
      JSONArray array;
      array.reserve(json.size());
      for (const auto& item : json) array.push_back(fromJSON(item));
      return array;
    }
    case T::object: {
      JSONObject object;
      for (const auto& [key, item] : json.items()) object.emplace(key, fromJSON(item));
      return object;
    }
  }
  return {};
}

nlohmann::json JSONValue::toJSON() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, JSONData>) {
          return dataURL(v);
        } else if constexpr (std::is_same_v<V, JSONArray>) {
          auto array = nlohmann::json::array();
          for (const auto& item : v) array.push_back(item.toJSON());
          return array;
        } else if constexpr (std::is_same_v<V, JSONObject>) {
          auto object = nlohmann::json::object();
          for (const auto& [key, item] : v) object[key] = item.toJSON();
          return object;
        } else {
          // Here v is the bool, int64, double or string alternative, and nlohmann converts each
          // directly.
          return v;
        }
      },
      value_);
}

std::optional<JSONData> parseDataURL(std::string_view text) {
  constexpr std::string_view kPrefix = "data:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  // The first comma ends the header, so the header never contains a comma. Later commas belong to
  // the payload.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(kPrefix.size(), comma - kPrefix.size());
  const std::string_view payload = text.substr(comma + 1);

  // Header: media type (no "," or ";"), then optional ";charset=<value>", then optional ";base64".
  const auto firstSemicolon = header.find(';');
  std::string mediaType(header.substr(0, firstSemicolon));
  std::string_view rest =
      firstSemicolon == std::string_view::npos ? std::string_view{} : header.substr(firstSemicolon);
  constexpr std::string_view kCharset = ";charset=";
  std::string charset;
  // A charset counts only as the first parameter.
  if (rest.starts_with(kCharset)) {
    auto value = rest.substr(kCharset.size());
    const auto end = value.find(';');
    charset = std::string(value.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : value.substr(end);
  }
  const bool base64 = rest == ";base64";
  // Any other parameter, or ";base64" anywhere but last, is refused; for example
  // "data:text/plain;foo=1,x".
  if (!rest.empty() && !base64) return std::nullopt;

  if (mediaType.empty()) mediaType = "text/plain";
  // A charset is kept only for text/ types. "data:;charset=utf-8,x" gives
  // "text/plain;charset=utf-8", while an image type drops its charset.
  if (!charset.empty() && mediaType.starts_with("text/")) mediaType += ";charset=" + charset;

  // A base64 payload may hold any bytes. A percent-encoded payload must decode to UTF-8.
  std::optional<std::string> bytes = base64 ? base64Decode(payload) : percentDecode(payload);
  if (!bytes) return std::nullopt;
  return JSONData{std::move(mediaType), std::move(*bytes)};
}

std::string dataURL(const JSONData& data) {
  // Always written as base64, whatever form was read. A charset stays inside mediaType.
  return "data:" + data.mediaType + ";base64," + base64Encode(data.bytes);
}

}  // namespace zulmo
