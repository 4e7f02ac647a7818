/*
 * Turns audit log entries into single JSON lines and back, and seals each one with a SHA-256 hash
 * chained from the previous entry's hash. writeEntry fixes the key order and which optional fields
 * appear. Both digesting and sealing run it with an empty hash, so a stored line can be checked by
 * rebuilding the entry with its hash cleared and digesting prevHash followed by that text. The
 * rest builds the readable parts of an entry: a summary of tool arguments with long values cut
 * short, and an outcome string.
 */
#include "mcpkit/activity/audit_entry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/activity_report.h"
#include "mcpkit/activity/sha256.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/json_text.h"
#include "mcpkit/core/json_value.h"
#include "mcpkit/core/tool.h"

namespace zulmo {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::size_t kArgumentValueLimit = 80;
constexpr std::size_t kOutcomeLimit = 160;

// More than `limit` characters: the first limit - 1 and "…".
std::string cutText(std::string text, std::size_t limit) {
  // Counts characters, not bytes: with limit 5, "abcdefg" becomes "abcd…", which is five
  // characters.
  if (characterCount(text) <= limit) return text;
  std::string cut(prefixCharacters(text, limit - 1));
  cut += kEllipsis;
  return cut;
}

// Keys are written in alphabetical order, and snapshot and undid only when present. Any change to
// order or formatting changes every digest, so lines already written would no longer verify.
void writeEntry(std::string& out, const AuditEntry& entry, std::string_view hash) {
  out += R"({"args":)";
  appendJSONString(out, entry.args);
  out += R"(,"client":)";
  appendJSONString(out, entry.client);
  out += R"(,"hash":)";
  appendJSONString(out, hash);
  out += R"(,"outcome":)";
  appendJSONString(out, entry.outcome);
  out += R"(,"prevHash":)";
  appendJSONString(out, entry.prevHash);
  out += R"(,"seq":)";
  appendJSONInteger(out, entry.seq);
  if (entry.snapshot) {
    out += R"(,"snapshot":)";
    appendJSONString(out, *entry.snapshot);
  }
  out += R"(,"time":)";
  appendJSONString(out, entry.time);
  out += R"(,"tool":)";
  appendJSONString(out, entry.tool);
  if (entry.undid) {
    out += R"(,"undid":)";
    appendJSONInteger(out, *entry.undid);
  }
  out += '}';
}

// A reservation estimate only: 160 covers keys, punctuation and the integers.
std::size_t estimatedSize(const AuditEntry& entry) {
  return 160 + entry.args.size() + entry.client.size() + entry.outcome.size() +
         entry.prevHash.size() + entry.time.size() + entry.tool.size() +
         (entry.snapshot ? entry.snapshot->size() : 0);
}

// Accepts signed integers, and unsigned ones up to INT64_MAX. Floats, strings and
// 9223372036854775808 or more give nothing.
std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

TimePoint AuditEntry::date() const { return ActivityEntry::auditTime(time); }

bool AuditEntry::isError() const { return outcome != "ok"; }

std::string serializeAuditEntry(const AuditEntry& entry) {
  std::string out;
  out.reserve(estimatedSize(entry) + entry.hash.size());
  writeEntry(out, entry, entry.hash);
  return out;
}

// All seven text fields must be present as strings, and seq must be an integer. snapshot and undid
// may be missing or null, but any other type rejects the line. The stored hash is taken as written
// and is not checked here.
std::optional<AuditEntry> parseAuditEntry(std::string_view line) {
  auto document = parseJSON(line);
  if (!document || !document->is_object()) return std::nullopt;
  const auto& object = *document;

  auto text = [&](const char* key, std::string& out) {
    auto field = object.find(key);
    if (field == object.end() || !field->is_string()) return false;
    out = field->get_ref<const std::string&>();
    return true;
  };
  AuditEntry entry;
  if (!text("args", entry.args) || !text("client", entry.client) || !text("hash", entry.hash) ||
      !text("outcome", entry.outcome) || !text("prevHash", entry.prevHash) ||
      !text("time", entry.time) || !text("tool", entry.tool)) {
    return std::nullopt;
  }
  auto seq = object.find("seq");
  if (seq == object.end()) return std::nullopt;
  auto seqValue = integerOf(*seq);
  if (!seqValue) return std::nullopt;
  entry.seq = *seqValue;

  if (auto snapshot = object.find("snapshot"); snapshot != object.end() && !snapshot->is_null()) {
    if (!snapshot->is_string()) return std::nullopt;
    entry.snapshot = snapshot->get_ref<const std::string&>();
  }
  if (auto undid = object.find("undid"); undid != object.end() && !undid->is_null()) {
    entry.undid = integerOf(*undid);
    if (!entry.undid) return std::nullopt;
  }
  return entry;
}

std::string auditDigest(const AuditEntry& entry) {
  Sha256 sha;
  return auditDigest(entry, sha);
}

// Resets the caller's Sha256 first, so earlier use leaves no state. The digest covers prevHash
// followed directly by the line with "hash":"", so the hash never feeds its own digest.
std::string auditDigest(const AuditEntry& entry, Sha256& sha) {
  std::string line;
  line.reserve(estimatedSize(entry));
  writeEntry(line, entry, "");
  sha.reset();
  sha.update(entry.prevHash);
  sha.update(line);
  return Sha256::hex(sha.finish());
}

std::string sealAuditEntry(AuditEntry& entry, Sha256& sha) {
  // Written once with an empty hash, digested, and the hash put in its place: the same bytes as
  // serialising twice.
  std::string line;
  // The 64 extra bytes are for the hex digest inserted afterwards.
  line.reserve(estimatedSize(entry) + 64);
  writeEntry(line, entry, "");
  sha.reset();
  sha.update(entry.prevHash);
  sha.update(line);
  entry.hash = Sha256::hex(sha.finish());
  static constexpr std::string_view kEmptyHash = R"(,"hash":"")";
  const auto at = line.find(kEmptyHash);  // args and client are escaped: no bare quote inside
  // at + size - 1 points at the closing quote, so the hex lands between the two quotes.
  line.insert(at + kEmptyHash.size() - 1, entry.hash);
  return line;
}

// Produces "key=value" pairs joined by ", ", each value cut to 80 characters: {"b":[1,2],"a":"x"}
// gives "a=x, b=[1, 2]".
std::string auditArgumentSummary(const JSONObject& arguments) {
  std::string summary;
  for (const auto& [key, value] : arguments) {  // the map keeps keys sorted
    if (!summary.empty()) summary += ", ";
    summary += key;
    summary += '=';
    summary += cutText(auditValueText(value), kArgumentValueLimit);
  }
  return summary;
}

// Strings appear without quotes and null as nothing. Arrays and objects both use square brackets,
// objects as "key": value, and an empty object is "[:]", so it differs from an empty array "[]".
std::string auditValueText(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      return "";
    case JSONValue::Kind::boolean:
      return *value.boolValue() ? "true" : "false";
    case JSONValue::Kind::integer:
      return std::to_string(*value.intValue());
    case JSONValue::Kind::number:
      return auditDoubleText(*value.doubleValue());
    case JSONValue::Kind::text:
      return *value.textValue();
    case JSONValue::Kind::data:
      return dataURL(*value.dataValue());
    case JSONValue::Kind::array: {
      std::string text = "[";
      bool first = true;
      for (const auto& item : *value.arrayValue()) {
        if (!first) text += ", ";
        first = false;
        text += auditValueText(item);
      }
      return text + "]";
    }
    case JSONValue::Kind::object: {
      const auto& members = *value.objectValue();
      if (members.empty()) return "[:]";
      std::string text = "[";
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) text += ", ";
        first = false;
        text += '"';
        text += key;
        text += "\": ";
        text += auditValueText(item);
      }
      return text + "]";
    }
  }
  return "";
}

// Zero keeps its sign and always has a ".0"; NaN and the infinities get fixed words.
std::string auditDoubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and the decimal exponent, then laid out the way the summary reads:
  // plain decimals from 1e-4 up to 2^53, exponential beyond.
  char buffer[64];
  // Scientific to_chars with no precision gives the shortest digits that read back to the same
  // double: 1234.5 becomes "1.2345e+03", so digits is "12345" and exponent is 3.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = scientific.front() == '-';
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());

  std::string text = negative ? "-" : "";
  // 1.5e-5 has exponent -5, so it comes out as "1.5e-05"; 1e20 is above 2^53 and comes out as
  // "1e+20". 2^53 itself is not above the bound and stays plain.
  if (exponent < -4 || std::fabs(value) > 9007199254740992.0) {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
  } else if (exponent < 0) {
    text += "0.";
    // 0.0012 gives digits "12" and exponent -3, so "0." plus two zeros plus "12" is "0.0012".
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
  } else if (exponent + 1 < count) {
    // 1234.5 gives exponent 3 and count 5, so the first four digits are whole: "1234.5".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    text.append(digits, 0, whole);
    text += '.';
    text.append(digits, whole);
  } else {
    text += digits;
    // 100 gives digits "1" and exponent 2, so two zeros are added, then ".0": "100.0".
    text.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    text += ".0";
  }
  return text;
}

// "ok" on success. Otherwise the result's first text, or "error" when it has none, cut to 160
// characters.
std::string auditOutcome(const ToolResult& result) {
  if (!result.failed()) return "ok";
  const std::string* text = result.firstText();
  return cutText(text ? *text : std::string("error"), kOutcomeLimit);
}

}  // namespace zulmo
