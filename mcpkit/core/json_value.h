#pragma once
// JSONValue: the dynamic value of tool arguments and schemas.
//
// Kinds, in the order a request's JSON is read into them: null, boolean, integer (int64), double,
// text, data (a media type and bytes, from a string that is entirely a data URL), array, object.
// Reading a value as a kind succeeds only for that exact kind: an integer is not a double and a
// numeric text is not a number.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zulmo {

class JSONValue;
using JSONArray = std::vector<JSONValue>;
using JSONObject = std::map<std::string, JSONValue, std::less<>>;

// The payload of a data URL ("data:text/plain;base64,aGk=").
struct JSONData {
  std::string mediaType;  // "text/plain" when the URL names none; ";charset=x" kept for text types
  std::string bytes;

  bool operator==(const JSONData&) const = default;
};

class JSONValue {
 public:
  enum class Kind { null, boolean, integer, number, text, data, array, object };

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool b) : value_(b) {}
  JSONValue(int i) : value_(std::int64_t{i}) {}
  JSONValue(std::int64_t i) : value_(i) {}
  JSONValue(double d) : value_(d) {}
  JSONValue(const char* s) : value_(std::string(s)) {}
  JSONValue(std::string s) : value_(std::move(s)) {}
  JSONValue(JSONData d) : value_(std::move(d)) {}
  JSONValue(JSONArray a) : value_(std::move(a)) {}
  JSONValue(JSONObject o) : value_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Strict readers: a value of any other kind gives nothing.
  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> intValue() const;
  std::optional<double> doubleValue() const;
  const std::string* textValue() const;
  const JSONData* dataValue() const;
  const JSONArray* arrayValue() const;
  const JSONObject* objectValue() const;

  bool operator==(const JSONValue&) const = default;

  // Reads a parsed document into the kinds above (data URLs detected in every string).
  static JSONValue fromJSON(const nlohmann::json& json);
  // The wire form: data values are written back as base64 data URLs.
  nlohmann::json toJSON() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, JSONData, JSONArray,
               JSONObject>
      value_;
};

// Parses "data:[<media type>][;charset=<c>][;base64],<payload>" when the whole text has that shape
// and the payload decodes; anything else gives nothing (and stays text).
std::optional<JSONData> parseDataURL(std::string_view text);
// "data:<media type>;base64,<payload>".
std::string dataURL(const JSONData& data);

}  // namespace zulmo
