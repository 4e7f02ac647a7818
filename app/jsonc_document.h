#pragma once
// JsoncDocument: a JSON file with comments and trailing commas (VS Code, Zed, Gemini CLI settings)
// changed in place. Only the text of the member that is set or removed changes; every other byte
// of the file (comments, order, indentation, trailing commas) stays as it was, which a parse and
// dump cannot give.
//
// Plain JSON is JSONC too, so the same editor serves Claude Desktop's file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zulmo {

class JsoncDocument {
 public:
  // Nothing, with `error` set, when `text` is not one JSON value with comments and trailing
  // commas allowed. Empty text, or comments alone, is an empty object.
  static std::optional<JsoncDocument> parse(std::string text, std::string* error = nullptr);

  const std::string& text() const { return text_; }
  // The value, comments and trailing commas left out.
  const nlohmann::json& value() const { return value_; }

  // Sets the member at `path` (its last element the member's name) to `value`. Objects on the way
  // are made when missing; a member on the way that is no object is replaced by one. False when
  // the document itself is no object or `path` is empty.
  bool set(const std::vector<std::string>& path, const nlohmann::json& value);
  // Takes the member at `path` out, with its comma; false when there is none.
  bool remove(const std::vector<std::string>& path);

  struct Node;

 private:
  JsoncDocument() = default;
  bool load(std::string text, std::string* error);

  std::string text_;
  // text_ with comments turned into spaces (line breaks kept), so offsets stay the same.
  std::string plain_;
  // plain_ with trailing commas turned into spaces too: strict JSON.
  std::string strict_;
  nlohmann::json value_;
  std::shared_ptr<Node> root_;
};

}  // namespace zulmo
