/*
 * Implements the notes tools over a Run function that executes one notes command and returns its
 * Shell::Result. call() checks a tool's arguments, builds the command line with argv(), awaits
 * run_, and turns the answer into a ToolResult. A list answer that already has the exact shape the
 * tool returns is passed through unparsed after ListCheck; anything else is parsed and rebuilt
 * through NoteFolder or NoteItem. snapshot() and undo() work as a pair: the snapshot saves a
 * note's details (and, for an edit, its file) as JSON text, and undo replays it through
 * restore_note, edit_note or move_note.
 */
#include "mcpkit/integrations/notes/notes_provider.h"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <utility>

#include "mcpkit/core/audit_error.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

constexpr std::string_view kIdDescription = "Note id from list_notes.";
// This one message covers every answer that is missing a field, has a field of the wrong type, or
// is not JSON at all.
constexpr std::string_view kUnreadableAnswer = "Zulmo could not read Notes' answer.";

// Only the bytes A–Z change; every other byte, including UTF-8 sequences, is copied unchanged, so
// the substring tests below stay byte-exact.
std::string lowerASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// The failure text of a run that did not exit normally.
std::string runFailure(const std::string& message) {
  const std::string lower = lowerASCII(message);
  // The numeric code is matched as written; the phrases are matched on the lowered copy, so "Not
  // Authorized" maps to kNotAllowed as well.
  if (message.find("-1743") != std::string::npos ||
      lower.find("not authorized") != std::string::npos ||
      lower.find("not allowed") != std::string::npos) {
    return std::string(NotesProvider::kNotAllowed);
  }
  // Any other message reaches the user as the program wrote it; an empty one gets a generic text.
  if (!message.empty()) return message;
  return "Notes could not do that.";
}

// The argument when it is text with at least one character.
const std::string* nonEmptyText(const JSONObject& arguments, std::string_view key) {
  const std::string* text = textArgument(arguments, key);
  // An empty string counts as absent, so {"id": ""} is refused just like a missing id.
  return text != nullptr && !text->empty() ? text : nullptr;
}

bool isTrue(const JSONObject& arguments, std::string_view key) {
  // When boolArgument gives no value, the flag reads as false.
  return boolArgument(arguments, key).value_or(false);
}

// The result is a reference into `json` and is valid only while that object lives; a missing key
// or a non-string value throws.
const std::string& textField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) throw NotesError(std::string(kUnreadableAnswer));
  return it->get_ref<const std::string&>();
}

std::optional<std::string> optionalTextField(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  // A missing key and a null value both mean absent; any other non-string value throws.
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw NotesError(std::string(kUnreadableAnswer));
  return it->get<std::string>();
}

void requireObject(const nlohmann::json& json) {
  if (!json.is_object()) throw NotesError(std::string(kUnreadableAnswer));
}

// A field of a listed record: its name and whether it is text (else a bool or an integer).
struct ListField {
  std::string_view name;
  // The kind selects which scanner value() uses for the field's value.
  enum class Kind { text, boolean, integer } kind;
};
// The names are in sorted order because ListCheck accepts keys only in this order, which is the
// order nlohmann::json's default sorted objects dump in. This makes a passed-through list read
// like one rebuilt by toJSON().
constexpr std::array<ListField, 7> kNoteFields{{{"account", ListField::Kind::text},
                                                {"created", ListField::Kind::text},
                                                {"folder", ListField::Kind::text},
                                                {"id", ListField::Kind::text},
                                                {"locked", ListField::Kind::boolean},
                                                {"modified", ListField::Kind::text},
                                                {"title", ListField::Kind::text}}};
// These are the only note fields a record may leave out; NoteItem::toJSON() omits them too when
// they are unset.
constexpr std::array<std::string_view, 2> kNoteOptionalFields{"created", "modified"};
// Folders have no optional fields, so every folder record must carry all four.
constexpr std::array<ListField, 4> kFolderFields{{{"account", ListField::Kind::text},
                                                  {"id", ListField::Kind::text},
                                                  {"name", ListField::Kind::text},
                                                  {"noteCount", ListField::Kind::integer}}};

// Whether a list answer is already exactly what the tool returns: a compact array of records, each
// with its fields (all but the optional ones) in sorted order and of their kinds, valid UTF-8,
// strings as JSON reads them, nothing else. Checked in one pass over the text, without building
// the records: a 10,000-note list is megabytes, and is then handed on as it came. Anything this
// does not take (white space, escaped keys, large numbers) goes the long way, through the parser.
class ListCheck {
 public:
  // The checker holds views only, so the text and both spans must outlive it; valid() advances
  // at_, so each object checks one text once.
  ListCheck(std::string_view text, std::span<const ListField> fields,
            std::span<const std::string_view> optional)
      : text_(text), fields_(fields), optional_(optional) {}

  bool valid() {
    // UTF-8 validity is settled first over the whole text, so the byte scanner below never decodes
    // multibyte characters.
    if (!isValidUTF8(text_) || !take('[')) return false;
    // "[]" is a valid empty list.
    if (take(']')) return at_ == text_.size();
    do {
      if (!record()) return false;
    } while (take(','));
    // Bytes after the closing bracket reject the text; "[] x" fails here.
    return take(']') && at_ == text_.size();
  }

 private:
  bool record() {
    if (!take('{')) return false;
    // `next` is the index of the first field not yet passed; each key must sit at a higher index
    // than the one before it.
    std::size_t next = 0;
    if (!take('}')) {
      do {
        const std::size_t start = at_;
        if (!string()) return false;
        // Keys as written: quoted, without escapes.
        const std::string_view key = text_.substr(start + 1, at_ - start - 2);
        std::size_t field = next;
        while (field < fields_.size() && fields_[field].name != key) ++field;
        // A jump may pass over optional fields only. A note going from "account" (0) to "folder"
        // (2) passes over "created", which is allowed; passing over "id" is not.
        if (field == fields_.size() || !skippable(next, field) || !take(':')) return false;
        next = field + 1;
        if (!value(fields_[field].kind)) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    // After the last key, every remaining field must be optional, so {} fails for both tables.
    return skippable(next, fields_.size());
  }

  // Whether every field from `from` up to `to` may be left out.
  bool skippable(std::size_t from, std::size_t to) const {
    for (std::size_t k = from; k < to; ++k) {
      if (std::find(optional_.begin(), optional_.end(), fields_[k].name) == optional_.end()) {
        return false;
      }
    }
    return true;
  }

  bool value(ListField::Kind kind) {
    switch (kind) {
      case ListField::Kind::text:
        return string();
      case ListField::Kind::boolean:
        return word("true") || word("false");
      case ListField::Kind::integer:
        return integer();
    }
    // This is reached only for a kind outside the three listed.
    return false;
  }

  // A string: no raw control characters, only JSON's escapes, a \u surrogate only in a pair.
  bool string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      // Raw bytes below 0x20 are not allowed inside JSON strings.
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      if (escape != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) return false;
        continue;
      }
      const auto unit = hex4();
      if (!unit) return false;
      // A lone low surrogate is refused.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (!take('\\') || !take('u')) return false;
        const auto low = hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::optional<unsigned> hex4() {
    // With fewer than four characters left, this fails without reading past the end.
    if (text_.size() - at_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  }

  // An integer that fits any 64-bit type: no fraction, no exponent, no leading zero.
  bool integer() {
    take('-');
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - start;
    // Limiting to 18 digits keeps every value below 10^18, which is under the int64 maximum of
    // about 9.2×10^18, so no range check is needed. "007" is refused; a lone "0" passes.
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
    // A following '.', 'e' or 'E' would make a fraction or an exponent, so "12.5" fails; any other
    // byte is left for the caller's next take().
    return at_ == text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
  }

  bool word(std::string_view expected) {
    // This matches a prefix only, so in "truex" the "x" is left for the next take() to refuse.
    if (!text_.substr(at_).starts_with(expected)) return false;
    at_ += expected.size();
    return true;
  }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  std::span<const ListField> fields_;
  std::span<const std::string_view> optional_;
  // The offset of the next unread byte; it only ever moves forward.
  std::size_t at_ = 0;
};

// The answer as it came, when it is already the list the tool returns; else nothing.
std::optional<std::string> listAsItCame(std::string& out, std::span<const ListField> fields,
                                        std::span<const std::string_view> optional) {
  std::size_t size = out.size();
  while (size > 0 && (out[size - 1] == '\n' || out[size - 1] == '\r')) --size;
  if (!ListCheck(std::string_view(out).substr(0, size), fields, optional).valid()) {
    return std::nullopt;
  }
  // `out` is changed and moved from only after validation, so a rejected answer stays whole for
  // the parser path that follows.
  out.resize(size);
  return std::move(out);
}

ToolDefinition tool(std::string name, std::string description, JSONValue schema,
                    ToolAnnotations annotations) {
  return ToolDefinition{std::move(name),   std::nullopt, std::move(description),
                        std::move(schema), std::nullopt, std::move(annotations)};
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

nlohmann::json NoteFolder::toJSON() const {
  return {{"id", id}, {"name", name}, {"account", account}, {"noteCount", noteCount}};
}

NoteFolder NoteFolder::fromJSON(const nlohmann::json& json) {
  requireObject(json);
  NoteFolder folder;
  folder.id = textField(json, "id");
  folder.name = textField(json, "name");
  folder.account = textField(json, "account");
  auto count = json.find("noteCount");
  // is_number_integer() refuses floats, so a count written as 3.0 makes the answer unreadable.
  if (count == json.end() || !count->is_number_integer()) {
    throw NotesError(std::string(kUnreadableAnswer));
  }
  folder.noteCount = count->get<std::int64_t>();
  return folder;
}

nlohmann::json NoteItem::toJSON() const {
  nlohmann::json json = {
      {"id", id}, {"title", title}, {"folder", folder}, {"account", account}, {"locked", locked}};
  // Unset optional fields are left out rather than written as null, matching ListCheck's optional
  // fields.
  if (created) json["created"] = *created;
  if (modified) json["modified"] = *modified;
  if (body) json["body"] = *body;
  return json;
}

NoteItem NoteItem::fromJSON(const nlohmann::json& json) {
  requireObject(json);
  NoteItem item;
  item.id = textField(json, "id");
  item.title = textField(json, "title");
  item.folder = textField(json, "folder");
  item.account = textField(json, "account");
  item.created = optionalTextField(json, "created");
  item.modified = optionalTextField(json, "modified");
  auto locked = json.find("locked");
  // `locked` is required and must be a JSON boolean; 0 or 1 is refused.
  if (locked == json.end() || !locked->is_boolean()) {
    throw NotesError(std::string(kUnreadableAnswer));
  }
  item.locked = locked->get<bool>();
  item.body = optionalTextField(json, "body");
  return item;
}

// ---- the provider -------------------------------------------------------------------------

NotesProvider::NotesProvider(Run run, DefaultFolder defaultFolder)
    : run_(std::move(run)), defaultFolder_(std::move(defaultFolder)) {}

NotesProvider::DefaultFolder NotesProvider::storedDefaultFolder(
    std::shared_ptr<const Settings> settings) {
  return [settings = std::move(settings)]() -> std::optional<std::string> {
    // The setting is read at each call, so a change applies without rebuilding the provider; an
    // empty setting means no default folder.
    std::string folder = settings->get(defaultFolderKey);
    if (folder.empty()) return std::nullopt;
    return folder;
  };
}

std::string NotesProvider::compose(std::string_view title, std::string_view body, bool plain) {
  auto escape = [](std::string_view text) { return escapeMarkup(text); };
  std::string html;
  // The title is escaped and bolded in a div of its own, so it becomes the note's first line.
  if (!title.empty()) html += "<div><b>" + escape(title) + "</b></div>";
  if (body.empty()) return html;
  if (!plain) {
    // An HTML body is appended verbatim; only plain text is escaped.
    html += body;
    return html;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\n', start);
    // Each line of plain text becomes one div: "a\nb" gives <div>a</div><div>b</div>, and a
    // trailing newline adds an empty div. At the last line, end is npos, so substr takes the rest
    // of the body.
    html += "<div>" + escape(body.substr(start, end - start)) + "</div>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return html;
}

std::vector<std::string> NotesProvider::argv(std::string_view command,
                                             const nlohmann::json& arguments) {
  std::string text;
  try {
    // dump() throws for strings that are not valid UTF-8; the command then receives an empty
    // object instead.
    text = arguments.dump();
  } catch (const nlohmann::json::exception&) {
    text = "{}";
  }
  // The command name followed by its JSON, which is also the key NotesListCache keeps answers
  // under.
  return {std::string(command), std::move(text)};
}

std::vector<ToolDefinition> NotesProvider::tools() const {
  auto idProperty = [] { return property("string", std::string(kIdDescription)); };
  return {
      tool("list_folders",
           "List the Notes folders on this computer, with their account and how many notes each "
           "holds.",
           object({}), toolHints(true, std::nullopt, std::nullopt)),
      tool("list_notes",
           "List notes as titles and details only, never their contents. Optionally limit to one "
           "folder, or to titles that contain some text. Use read_note to see what a note says.",
           object(
               {{"folder",
                 property("string", "Name of the folder to read. Omit to read every folder.")},
                {"query", property("string", "Only list notes whose title contains this text.")}}),
           toolHints(true, std::nullopt, std::nullopt)),
      tool("read_note",
           "Read one note's contents (as HTML) and its details, by id from list_notes. A password "
           "protected note cannot be read; it says so instead.",
           object({{"id", idProperty()}}, {"id"}), toolHints(true, std::nullopt, std::nullopt)),
      tool("create_note",
           "Make a new note. Its title is the first line, so keep the title short. Leave "
           "\"folder\" out and it goes to the folder chosen in Zulmo Settings. Pass HTML for "
           "headings, links, and lists, or set \"plain\" true for plain text.",
           object({{"title", property("string", "The note's title. Becomes its first line.")},
                   {"body", property("string",
                                     "The note's contents. HTML by default, or plain text if "
                                     "\"plain\".")},
                   {"folder", property("string",
                                       "Folder to put it in. Omit to use the folder chosen in "
                                       "Zulmo Settings.")},
                   {"plain",
                    property("boolean", "True to treat \"body\" as plain text instead of HTML.")}},
                  {"title", "body"}),
           ToolAnnotations{}),
      tool("edit_note",
           "Change a note by id. Pass \"body\" to replace its contents, or \"append\" true to add "
           "to the end. Pass \"title\" to change the title. HTML by default, or \"plain\" true for "
           "text.",
           object({{"id", idProperty()},
                   {"title", property("string", "New title for the note.")},
                   {"body", property("string",
                                     "New contents. HTML by default, or plain text if "
                                     "\"plain\".")},
                   {"append",
                    property("boolean", "True to add \"body\" to the end instead of replacing.")},
                   {"plain",
                    property("boolean", "True to treat \"body\" as plain text instead of HTML.")}},
                  {"id"}),
           toolHints(std::nullopt, std::nullopt, true)),
      tool("move_note", "Move a note to another folder, by id.",
           object({{"id", idProperty()},
                   {"folder", property("string", "Name of the folder to move it to.")}},
                  {"id", "folder"}),
           toolHints(std::nullopt, true, std::nullopt)),
      tool("delete_note",
           "Delete a note by id. It goes to Notes' Recently Deleted, where you can get it back "
           "for 30 days.",
           object({{"id", idProperty()}}, {"id"}), toolHints(std::nullopt, std::nullopt, true)),
  };
}

Task<nlohmann::json> NotesProvider::runCommand(std::string command, nlohmann::json arguments) {
  // Failures surface as NotesError thrown from answerOf().
  co_return answerOf(co_await run_(argv(command, arguments)));
}

nlohmann::json NotesProvider::answerOf(const Shell::Result& result) {
  // A non-zero status becomes an error through runFailure().
  if (result.status != 0) throw NotesError(runFailure(result.message()));
  auto answer = parseJSON(result.out);
  if (!answer) throw NotesError(std::string(kUnreadableAnswer));
  if (answer->is_object()) {
    // Even with a zero status, an object that carries an "error" string fails, using the program's
    // text; arrays and other objects are returned as they are.
    if (auto error = answer->find("error"); error != answer->end() && error->is_string()) {
      throw NotesError(error->get<std::string>());
    }
  }
  return std::move(*answer);
}

Task<ToolResult> NotesProvider::call(std::string name, JSONObject arguments) {
  try {
    if (name == "list_folders") {
      std::string command = "list_folders";
      Shell::Result result = co_await run_(argv(command, nlohmann::json::object()));
      // Fast path: a successful run whose text already is the final list is returned without being
      // parsed.
      if (result.status == 0) {
        if (auto list = listAsItCame(result.out, kFolderFields, {})) {
          co_return ToolResult::text(std::move(*list));
        }
      }
      // Slow path: answerOf() throws for a failed run; otherwise each record is rebuilt, so extra
      // fields are dropped and a missing field fails.
      const auto answer = answerOf(result);
      if (!answer.is_array()) throw NotesError(std::string(kUnreadableAnswer));
      auto json = nlohmann::json::array();
      for (const auto& folder : answer) json.push_back(NoteFolder::fromJSON(folder).toJSON());
      co_return plainJSONResult(json);
    }
    if (name == "list_notes") {
      nlohmann::json request = nlohmann::json::object();
      // Empty values are left out, so "" and an absent argument produce the same command line and
      // share one cached answer.
      if (const std::string* folder = nonEmptyText(arguments, "folder"))
        request["folder"] = *folder;
      if (const std::string* query = nonEmptyText(arguments, "query")) request["query"] = *query;
      std::string command = "list_notes";
      Shell::Result result = co_await run_(argv(command, request));
      if (result.status == 0) {
        if (auto list = listAsItCame(result.out, kNoteFields, kNoteOptionalFields)) {
          co_return ToolResult::text(std::move(*list));
        }
      }
      const auto answer = answerOf(result);
      if (!answer.is_array()) throw NotesError(std::string(kUnreadableAnswer));
      auto json = nlohmann::json::array();
      for (const auto& note : answer) json.push_back(NoteItem::fromJSON(note).toJSON());
      co_return plainJSONResult(json);
    }
    if (name == "read_note") {
      const std::string* id = nonEmptyText(arguments, "id");
      // Argument errors are returned as failure results, not thrown.
      if (id == nullptr) co_return ToolResult::failure("read_note needs an \"id\".");
      std::string command = "read_note";
      nlohmann::json request = {{"id", *id}};
      const NoteItem item =
          NoteItem::fromJSON(co_await runCommand(std::move(command), std::move(request)));
      // A locked note yields only a message with its title, not its details.
      if (item.locked) {
        co_return ToolResult::text("\"" + item.title +
                                   "\" is password protected, so Zulmo cannot read what is "
                                   "inside it. Unlock it in your notes app first.");
      }
      co_return plainJSONResult(item.toJSON());
    }
    if (name == "create_note") {
      const std::string* title = nonEmptyText(arguments, "title");
      // The body may be empty text but must be present; the title must be non-empty.
      const std::string* body = textArgument(arguments, "body");
      if (title == nullptr || body == nullptr) {
        co_return ToolResult::failure("create_note needs a \"title\" and a \"body\".");
      }
      std::optional<std::string> folder;
      // An explicit folder overrides the default even when it is ""; an empty folder is then left
      // out of the request below, so the program chooses where the note goes.
      if (const std::string* given = textArgument(arguments, "folder")) {
        folder = *given;
      } else if (defaultFolder_) {
        folder = defaultFolder_();
      }
      // The title travels inside the composed body; the request has no separate title field.
      nlohmann::json request = {{"body", compose(*title, *body, isTrue(arguments, "plain"))}};
      if (folder && !folder->empty()) request["folder"] = *folder;
      std::string command = "create_note";
      const NoteItem item =
          NoteItem::fromJSON(co_await runCommand(std::move(command), std::move(request)));
      co_return plainJSONResult(item.toJSON());
    }
    if (name == "edit_note") {
      const std::string* id = nonEmptyText(arguments, "id");
      if (id == nullptr) co_return ToolResult::failure("edit_note needs an \"id\".");
      const std::string* body = nonEmptyText(arguments, "body");
      const std::string* title = nonEmptyText(arguments, "title");
      if (body == nullptr && title == nullptr) {
        co_return ToolResult::failure("edit_note needs a \"body\" or a \"title\" to change.");
      }
      const bool plain = isTrue(arguments, "plain");
      std::string mode;
      std::string html;
      // With append, only the body is added and any title is ignored. A plain replace puts the
      // title, if given, above the new body. A title alone is sent as a "prepend" of one bolded
      // line.
      if (body != nullptr && isTrue(arguments, "append")) {
        mode = "append";
        html = compose("", *body, plain);
      } else if (body != nullptr) {
        mode = "replace";
        html = compose(title != nullptr ? *title : "", *body, plain);
      } else {
        mode = "prepend";
        html = compose(*title, "", false);
      }
      std::string command = "edit_note";
      // All three modes send the same three fields.
      nlohmann::json request = {{"id", *id}, {"mode", mode}, {"body", html}};
      const NoteItem item =
          NoteItem::fromJSON(co_await runCommand(std::move(command), std::move(request)));
      co_return plainJSONResult(item.toJSON());
    }
    if (name == "move_note") {
      const std::string* id = nonEmptyText(arguments, "id");
      if (id == nullptr) co_return ToolResult::failure("move_note needs an \"id\".");
      const std::string* folder = nonEmptyText(arguments, "folder");
      if (folder == nullptr) {
        co_return ToolResult::failure("move_note needs a \"folder\" to move it to.");
      }
      std::string command = "move_note";
      nlohmann::json request = {{"id", *id}, {"folder", *folder}};
      const NoteItem item =
          NoteItem::fromJSON(co_await runCommand(std::move(command), std::move(request)));
      co_return plainJSONResult(item.toJSON());
    }
    if (name == "delete_note") {
      const std::string* id = nonEmptyText(arguments, "id");
      if (id == nullptr) co_return ToolResult::failure("delete_note needs an \"id\".");
      std::string command = "delete_note";
      nlohmann::json request = {{"id", *id}};
      const auto answer = co_await runCommand(std::move(command), std::move(request));
      requireObject(answer);
      // The delete answer must name the note's title, or the call fails as unreadable.
      const std::string title = textField(answer, "title");
      co_return ToolResult::text("Deleted \"" + title +
                                 "\". You can still get it back from Recently Deleted in Notes "
                                 "for 30 days.");
    }
  } catch (const std::exception& error) {
    // Any std::exception, including NotesError from a run or from parsing, becomes a failure
    // result carrying its message.
    co_return ToolResult::failure(error.what());
  }
  // A name that no branch above matches ends here.
  co_return unknownTool(name);
}

Task<std::optional<std::string>> NotesProvider::snapshot(std::string tool, JSONObject arguments) {
  // Only edits and moves get a snapshot, and so only they can be undone.
  if (tool != "edit_note" && tool != "move_note") co_return std::nullopt;
  const std::string* id = textArgument(arguments, "id");
  if (id == nullptr) co_return std::nullopt;
  std::optional<std::string> encoded;
  try {
    // The note's details, and for an edit its file as it is: undo puts that back byte for byte.
    std::string command = "snapshot_note";
    nlohmann::json request = {{"id", *id}};
    nlohmann::json answer = co_await runCommand(std::move(command), std::move(request));
    const NoteItem item = NoteItem::fromJSON(answer);
    nlohmann::json json = item.toJSON();
    auto file = answer.find("file");
    if (tool == "edit_note") {
      // An edit without the note's file cannot be restored byte for byte, so throwing here leaves
      // it with no snapshot.
      if (file == answer.end() || !file->is_object()) throw NotesError("no file");
      json["file"] = std::move(*file);
    }
    // A locked note gives no snapshot, even though it was read.
    if (!item.locked) encoded = dumpJSON(json);
  } catch (const std::exception&) {
    encoded.reset();  // no snapshot when the note cannot be read
  }
  co_return encoded;
}

Task<std::string> NotesProvider::undo(std::string tool, std::string snapshot) {
  NoteItem item;
  nlohmann::json request;
  {
    auto parsed = parseJSON(snapshot);
    if (!parsed) {
      throw NotesError(
          "Zulmo could not read the saved state of that note, so it cannot put it back.");
    }
    // The saved details must still parse as a note; if not, the NotesError propagates to the
    // caller.
    item = NoteItem::fromJSON(*parsed);
    if (tool == "edit_note") {
      if (auto file = parsed->find("file"); file != parsed->end()) {
        request = {{"file", std::move(*file)}};
        // The command that runs is restore_note, while `shown` below keeps "edit_note" for
        // messages and errors.
        tool = "restore_note";
      } else {
        // Written before snapshots held the file: the body as HTML, put back as an edit.
        request = {{"id", item.id}, {"mode", "replace"}, {"body", item.body.value_or("")}};
      }
    } else if (tool == "move_note") {
      // A move is undone by moving the note back to the folder recorded in the snapshot.
      request = {{"id", item.id}, {"folder", item.folder}};
    } else {
      throw AuditError::cannotUndo(tool);
    }
  }
  // At this point `shown` is either "edit_note" or "move_note", and it selects one of the two
  // messages at the end.
  const std::string shown = tool == "restore_note" ? "edit_note" : tool;
  const Shell::Result result = co_await run_(argv(tool, request));
  if (result.status != 0) throw AuditError::cannotUndo(shown);
  // The notes command reports a refused change (the note is gone) in its answer, not its status;
  // an undo that changed nothing must not read as done.
  if (auto answer = parseJSON(result.out);
      answer && answer->is_object() && answer->contains("error")) {
    throw AuditError::cannotUndo(shown);
  }
  if (shown == "edit_note") co_return "Put \"" + item.title + "\" back the way it was.";
  co_return "Moved \"" + item.title + "\" back to " + item.folder + ".";
}

Task<PermissionState> NotesProvider::accessState(std::string command) {
  try {
    // Any failure, a non-object answer, or an unrecognised state falls through to denied.
    const auto answer = co_await runCommand(std::move(command), nlohmann::json::object());
    if (answer.is_object()) {
      if (auto state = answer.find("state"); state != answer.end() && state->is_string()) {
        if (auto parsed = permissionStateFromString(state->get<std::string>())) co_return *parsed;
      }
    }
  } catch (const std::exception&) {
  }
  co_return PermissionState::denied;
}

// permission_state is one of the commands changesNotes() lets through, so asking it keeps the
// cached lists.
Task<PermissionState> NotesProvider::permissionState() { return accessState("permission_state"); }

Task<PermissionState> NotesProvider::requestPermission() {
  // request_permission is not among changesNotes()' exceptions, so each request drops the cached
  // list answers.
  return accessState("request_permission");
}

Task<std::vector<NoteFolder>> NotesProvider::folders() {
  std::vector<NoteFolder> result;
  try {
    std::string command = "list_folders";
    // This goes through runCommand(), not the list fast path, so every record is parsed and
    // checked.
    const auto answer = co_await runCommand(std::move(command), nlohmann::json::object());
    if (answer.is_array()) {
      for (const auto& folder : answer) result.push_back(NoteFolder::fromJSON(folder));
    }
  } catch (const std::exception&) {
    // A single bad record clears the list, so the caller gets all folders or none; a non-array
    // answer also gives none.
    result.clear();
  }
  co_return result;
}

Task<std::vector<std::string>> NotesProvider::defaultChoices() {
  std::vector<std::string> names;
  // The names keep the program's order; the list is empty whenever folders() fails.
  for (const auto& folder : co_await folders()) names.push_back(folder.name);
  co_return names;
}

}  // namespace zulmo
