#include "app/jsonc_document.h"

#include <cctype>

namespace zulmo {

struct JsoncDocument::Node {
  struct Member {
    std::string key;
    std::size_t keyBegin = 0;
    std::shared_ptr<Node> value;
  };
  bool isObject = false;
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the value
  std::vector<Member> members;
};

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Comments become spaces (their line breaks stay); false for a block comment without its end.
bool blankComments(std::string& text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      for (; i < text.size() && text[i] != '\n'; ++i) text[i] = ' ';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto close = text.find("*/", i + 2);
      if (close == std::string::npos) return false;
      for (; i < close + 2; ++i) {
        if (text[i] != '\n') text[i] = ' ';
      }
      --i;
    }
  }
  return true;
}

void blankTrailingCommas(std::string& text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == ',') {
      auto next = i + 1;
      while (next < text.size() && isSpace(text[next])) ++next;
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) text[i] = ' ';
    }
  }
}

// Offsets of the structure of strict JSON that nlohmann already accepted.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  std::shared_ptr<JsoncDocument::Node> value() {
    skip();
    auto node = std::make_shared<JsoncDocument::Node>();
    node->begin = at_;
    const char c = text_[at_];
    if (c == '{') {
      node->isObject = true;
      ++at_;
      skip();
      while (text_[at_] != '}') {
        JsoncDocument::Node::Member member;
        member.keyBegin = at_;
        const auto keyEnd = stringEnd(at_);
        member.key = nlohmann::json::parse(text_.substr(at_, keyEnd - at_)).get<std::string>();
        at_ = keyEnd;
        skip();
        ++at_;  // ':'
        member.value = value();
        node->members.push_back(std::move(member));
        skip();
        if (text_[at_] == ',') ++at_;
        skip();
      }
      ++at_;
    } else if (c == '[') {
      ++at_;
      skip();
      while (text_[at_] != ']') {
        value();
        skip();
        if (text_[at_] == ',') ++at_;
        skip();
      }
      ++at_;
    } else if (c == '"') {
      at_ = stringEnd(at_);
    } else {
      while (at_ < text_.size() && !isSpace(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
             text_[at_] != ']') {
        ++at_;
      }
    }
    node->end = at_;
    return node;
  }

 private:
  void skip() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }
  std::size_t stringEnd(std::size_t from) const {
    for (auto i = from + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

std::size_t lineStart(const std::string& text, std::size_t at) {
  while (at > 0 && text[at - 1] != '\n') --at;
  return at;
}

// The whitespace before `at` on its line, or nothing when something else precedes it there.
std::optional<std::string> indentBefore(const std::string& plain, std::size_t at) {
  const auto start = lineStart(plain, at);
  const auto lead = plain.substr(start, at - start);
  for (const char c : lead) {
    if (c != ' ' && c != '\t') return std::nullopt;
  }
  return lead;
}

// The whitespace that starts the line `at` is on.
std::string lineIndent(const std::string& plain, std::size_t at) {
  const auto start = lineStart(plain, at);
  auto end = start;
  while (end < plain.size() && (plain[end] == ' ' || plain[end] == '\t')) ++end;
  return plain.substr(start, end - start);
}

const JsoncDocument::Node::Member* findMember(const JsoncDocument::Node& object,
                                              const std::string& key) {
  // The last one wins, as in JSON parsers.
  const JsoncDocument::Node::Member* found = nullptr;
  for (const auto& member : object.members) {
    if (member.key == key) found = &member;
  }
  return found;
}

}  // namespace

std::optional<JsoncDocument> JsoncDocument::parse(std::string text, std::string* error) {
  JsoncDocument document;
  if (!document.load(std::move(text), error)) return std::nullopt;
  return document;
}

bool JsoncDocument::load(std::string text, std::string* error) {
  auto plain = text;
  // A byte order mark is kept in the text but is no part of the value.
  if (plain.rfind("\xEF\xBB\xBF", 0) == 0) plain.replace(0, 3, "   ");
  if (!blankComments(plain)) {
    if (error != nullptr) *error = "a comment is not closed";
    return false;
  }
  if (plain.find_first_not_of(" \t\r\n") == std::string::npos) {
    // Nothing but comments: an empty object after them.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "{}\n";
    plain = text;
    if (plain.rfind("\xEF\xBB\xBF", 0) == 0) plain.replace(0, 3, "   ");
    blankComments(plain);
  }
  auto strict = plain;
  blankTrailingCommas(strict);
  try {
    value_ = nlohmann::json::parse(strict);
  } catch (const nlohmann::json::parse_error& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  text_ = std::move(text);
  plain_ = std::move(plain);
  strict_ = std::move(strict);
  root_ = Scanner(strict_).value();
  return true;
}

bool JsoncDocument::set(const std::vector<std::string>& path, const nlohmann::json& value) {
  if (path.empty() || !root_->isObject) return false;
  // Walks down while the members exist as objects; what is missing is written as one new value.
  const Node* object = root_.get();
  std::size_t depth = 0;
  while (depth + 1 < path.size()) {
    const auto* member = findMember(*object, path[depth]);
    if (member == nullptr || !member->value->isObject) break;
    object = member->value.get();
    ++depth;
  }
  nlohmann::json fresh = value;
  for (auto i = path.size() - 1; i > depth; --i) fresh = nlohmann::json{{path[i], fresh}};
  const auto& key = path[depth];

  // The indentation of the object's members: its first member's, else its own line's and one more
  // step. The step is the file's: the root's first member's indentation, else two spaces.
  std::string step = "  ";
  if (!root_->members.empty()) {
    if (auto lead = indentBefore(plain_, root_->members.front().keyBegin); lead && !lead->empty()) {
      step = *lead;
    }
  }
  const bool tabs = step.find('\t') != std::string::npos;
  const auto dumped = [&](const std::string& indent) {
    auto out = fresh.dump(tabs ? 1 : static_cast<int>(step.size()), tabs ? '\t' : ' ', false,
                          nlohmann::json::error_handler_t::replace);
    std::string lined;
    for (const char c : out) {
      lined += c;
      if (c == '\n') lined += indent;
    }
    return lined;
  };

  std::string text = text_;
  if (const auto* member = findMember(*object, key)) {
    const auto indent = lineIndent(plain_, member->keyBegin);
    text.replace(member->value->begin, member->value->end - member->value->begin, dumped(indent));
  } else {
    const auto own = object == root_.get() ? std::string() : lineIndent(plain_, object->begin);
    std::string indent = own + step;
    if (!object->members.empty()) {
      indent = indentBefore(plain_, object->members.front().keyBegin).value_or(indent);
    }
    const auto name =
        nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto entry = "\n" + indent + name + ": " + dumped(indent);
    const auto inner = object->begin + 1;
    if (!object->members.empty()) {
      text.insert(inner, entry + ",");
    } else {
      const auto close = object->end - 1;
      const auto between = plain_.substr(inner, close - inner);
      const auto closing = "\n" + own;
      if (between.find_first_not_of(" \t\r\n") == std::string::npos) {
        text.replace(inner, close - inner, entry + closing);
      } else {
        text.insert(inner, entry);
      }
    }
  }
  return load(std::move(text), nullptr);
}

bool JsoncDocument::remove(const std::vector<std::string>& path) {
  if (path.empty() || !root_->isObject) return false;
  const Node* object = root_.get();
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const auto* member = findMember(*object, path[i]);
    if (member == nullptr || !member->value->isObject) return false;
    object = member->value.get();
  }
  const auto* member = findMember(*object, path.back());
  if (member == nullptr) return false;

  // plain_ still holds the trailing commas, so a comma after the member is found whatever it is.
  auto begin = member->keyBegin;
  auto end = member->value->end;
  auto next = end;
  while (next < plain_.size() && isSpace(plain_[next]) && plain_[next] != '\n') ++next;
  if (next < plain_.size() && plain_[next] == ',') {
    end = next + 1;
    // A member on a line of its own goes with its line.
    auto after = end;
    while (after < plain_.size() && (plain_[after] == ' ' || plain_[after] == '\t')) ++after;
    if (indentBefore(plain_, begin) &&
        (after == plain_.size() || plain_[after] == '\n' || plain_[after] == '\r')) {
      begin = lineStart(plain_, begin);
      end = after;
      if (end < plain_.size() && plain_[end] == '\r') ++end;
      if (end < plain_.size() && plain_[end] == '\n') ++end;
    }
  } else {
    // The last member without a comma after it: the comma before it goes instead.
    auto before = begin;
    while (before > 0 && isSpace(plain_[before - 1])) --before;
    if (before > 0 && plain_[before - 1] == ',') begin = before - 1;
  }
  std::string text = text_;
  text.erase(begin, end - begin);
  if (!load(std::move(text), nullptr)) return false;
  // A name written twice: the earlier ones go too.
  remove(path);
  return true;
}

}  // namespace zulmo
