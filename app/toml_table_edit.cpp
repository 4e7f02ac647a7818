/*
 * Reads TOML into JSON through toml++, and edits one table of a TOML file by splicing text lines,
 * so everything outside that table keeps its exact bytes and comments. setTomlTable and
 * removeTomlTable both parse the text first, locate the table's header block with headerPath and
 * findBlock, refuse when the parser sees the table but no header block exists, and splice with
 * splitLines and joined. Each result is parsed again before it is returned, so an edit that would
 * leave invalid TOML yields nothing, with the parser's message in error when error is given.
 */
#include "app/toml_table_edit.h"

#include <sstream>

#include <toml++/toml.h>

namespace zulmo {

namespace {

// Integers become int64 numbers and dates and times become their TOML text, so the result holds
// only plain JSON kinds. The visit writes only for date, time and date-time values, the only node
// kinds left after the checks above.
nlohmann::json toJson(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    auto object = nlohmann::json::object();
    for (const auto& [key, value] : *table) object[std::string(key.str())] = toJson(value);
    return object;
  }
  if (const auto* array = node.as_array()) {
    auto list = nlohmann::json::array();
    for (const auto& value : *array) list.push_back(toJson(value));
    return list;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* number = node.as_integer()) return number->get();
  if (const auto* number = node.as_floating_point()) return number->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  // Dates and times: their TOML text.
  std::ostringstream out;
  node.visit([&out](const auto& value) {
    if constexpr (toml::is_date<decltype(value)> || toml::is_time<decltype(value)> ||
                  toml::is_date_time<decltype(value)>) {
      out << value;
    }
  });
  return out.str();
}

// An empty key counts as not bare, so tomlKey quotes it as "" instead of writing nothing.
bool isBare(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The key path of a table header line ("[a.b]", "[ a . \"b\" ]", "[[a.b]]"), or nothing for any
// other line. A comment after the header is allowed.
std::optional<std::vector<std::string>> headerPath(const std::string& line) {
  auto text = trim(line);
  if (text.empty() || text[0] != '[') return std::nullopt;
  const bool arrayTable = text.rfind("[[", 0) == 0;
  std::size_t at = arrayTable ? 2 : 1;
  std::vector<std::string> path;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return std::nullopt;
    std::string key;
    if (text[at] == '"' || text[at] == '\'') {
      const char quote = text[at++];
      while (at < text.size() && text[at] != quote) {
        // Inside double quotes a backslash is dropped and the next character kept, so an escaped
        // quote does not end the key; single-quoted keys are taken literally.
        if (quote == '"' && text[at] == '\\' && at + 1 < text.size()) ++at;
        key += text[at++];
      }
      ++at;
    } else {
      while (at < text.size() && text[at] != '.' && text[at] != ']' && text[at] != ' ' &&
             text[at] != '\t') {
        key += text[at++];
      }
    }
    // Example: [ a . "b.c" ] gives the path a, b.c, because the quoted dot belongs to the key.
    path.push_back(key);
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '.') {
      ++at;
      continue;
    }
    if (at < text.size() && text[at] == ']') return path;
    return std::nullopt;
  }
  return std::nullopt;
}

// Each line keeps its trailing newline, so joining any range of lines gives back the exact text:
// "a\nb" gives "a\n" and "b", and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

const nlohmann::json* find(const nlohmann::json& root, const std::vector<std::string>& path) {
  const auto* node = &root;
  for (const auto& key : path) {
    if (!node->is_object() || !node->contains(key)) return nullptr;
    node = &(*node)[key];
  }
  return node;
}

struct Block {
  std::size_t begin = 0;  // first line of the table
  std::size_t end = 0;    // one past its last line
};

// Where the table and its sub-tables are written as headers of their own; a table found by the
// parser but not here is written in a form left alone.
std::optional<Block> findBlock(const std::vector<std::string>& lines,
                               const std::vector<std::string>& path) {
  // The block starts at the first header whose path begins with the target, so sub-tables are
  // included, and ends at the first later header outside it; end is set only once, while it still
  // equals lines.size(). Example: headers [a], [a.b], [c], [a.d] with target a give the lines from
  // [a] up to just before [c].
  std::optional<Block> block;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto header = headerPath(lines[i]);
    if (!header) continue;
    const bool ours = startsWith(*header, path);
    if (ours && !block) {
      block = Block{i, lines.size()};
    } else if (!ours && block && block->end == lines.size()) {
      block->end = i;
    }
  }
  if (block) {
    // Blank lines and comments just before the next table stay with it.
    while (block->end > block->begin + 1 && block->end < lines.size() &&
           (trim(lines[block->end - 1]).empty() || trim(lines[block->end - 1])[0] == '#')) {
      --block->end;
    }
  }
  return block;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (auto i = from; i < to; ++i) out += lines[i];
  return out;
}

}  // namespace

std::optional<nlohmann::json> parseToml(const std::string& text, std::string* error) {
  try {
    return toJson(toml::parse(text));
  } catch (const toml::parse_error& e) {
    if (error != nullptr) {
      std::ostringstream out;
      out << e.description() << " (line " << e.source().begin.line << ")";
      *error = out.str();
    }
    return std::nullopt;
  }
}

// A key with a dot, a space or any character other than letters, digits, _ and - is quoted, so
// my.app stays one key instead of becoming two.
std::string tomlKey(const std::string& key) { return isBare(key) ? key : tomlString(key); }

std::string tomlString(const std::string& text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes from 0x80 up out of the control-character test, so
  // UTF-8 text is copied unchanged.
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* digits = "0123456789ABCDEF";
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// lines are written verbatim under the header, each with a newline added, and are checked only by
// the final parse. Replacing an existing block also drops its sub-table headers, because findBlock
// includes them.
std::optional<std::string> setTomlTable(const std::string& text,
                                        const std::vector<std::string>& path,
                                        const std::vector<std::string>& lines, std::string* error) {
  const auto parsed = parseToml(text, error);
  if (!parsed) return std::nullopt;
  const auto split = splitLines(text);
  const auto block = findBlock(split, path);
  // A table the parser knows without a header block of its own, such as an inline table or dotted
  // keys, is refused rather than written a second time.
  if (!block && find(*parsed, path) != nullptr) {
    if (error != nullptr) *error = "its entry is written in a form Zulmo does not change";
    return std::nullopt;
  }
  std::string header = "[";
  for (std::size_t i = 0; i < path.size(); ++i) header += (i ? "." : "") + tomlKey(path[i]);
  std::string table = header + "]\n";
  for (const auto& line : lines) table += line + "\n";

  std::string out;
  if (block) {
    out = joined(split, 0, block->begin) + table + joined(split, block->end, split.size());
  } else {
    out = text;
    // Appending first ends the last line with a newline and, when the text holds anything besides
    // whitespace, adds one blank line: "x = 1" becomes "x = 1\n\n[a]\n..." for path a, while empty
    // text starts directly with the header.
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty() && out.find_first_not_of(" \t\r\n") != std::string::npos) out += '\n';
    out += table;
  }
  if (!parseToml(out, error)) return std::nullopt;
  return out;
}

std::optional<std::string> removeTomlTable(const std::string& text,
                                           const std::vector<std::string>& path,
                                           std::string* error) {
  const auto parsed = parseToml(text, error);
  if (!parsed) return std::nullopt;
  const auto split = splitLines(text);
  const auto block = findBlock(split, path);
  // With no block and no such table there is nothing to remove, and the text comes back unchanged
  // as success.
  if (!block) {
    if (find(*parsed, path) != nullptr) {
      if (error != nullptr) *error = "its entry is written in a form Zulmo does not change";
      return std::nullopt;
    }
    return text;
  }
  auto begin = block->begin;
  // The blank line that separated it from the table before goes with it.
  if (begin > 0 && trim(split[begin - 1]).empty()) --begin;
  auto out = joined(split, 0, begin) + joined(split, block->end, split.size());
  if (!parseToml(out, error)) return std::nullopt;
  return out;
}

}  // namespace zulmo
