/*
 * Carries out the provider's two tools by building a command line for its Runner and turning the
 * finished Run into a ToolResult. list_shortcuts sends `list` and joins the names parsed from
 * standard output. run_shortcut sends `run NAME`, writes any input text to an owner-only temporary
 * file, and names a temporary output file unless capture_output is false. A TemporaryFiles object
 * inside the call removes those files when the coroutine ends, on every return path. A nonzero
 * status becomes a failure through message, and file writing and reading go through runBlocking.
 */
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoName = "run_shortcut needs a \"name\" — the shortcut to run.";

// When the temporary folder cannot be found the error is dropped and /tmp is used, so building a
// file name never fails.
fs::path temporaryFolder() {
  std::error_code ec;
  auto folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

// The random UUID keeps concurrent calls' files apart; with kind "input" this gives
// zulmo-input-<UUID>.txt in the temporary folder.
fs::path temporaryFile(std::string_view kind) {
  return temporaryFolder() / ("zulmo-" + std::string(kind) + "-" + randomUUID() + ".txt");
}

// The files one call made; removed when the call ends, whatever the outcome.
class TemporaryFiles {
 public:
  TemporaryFiles() = default;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  // Errors are ignored so the destructor never throws; a remembered path the command never created
  // just fails to be removed.
  ~TemporaryFiles() {
    for (const auto& path : paths_) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  void remember(fs::path path) { paths_.push_back(std::move(path)); }

 private:
  std::vector<fs::path> paths_;
};

// What the shortcut wrote to its output file, kept to the cap its streams get: a shortcut may
// write far more than a reply can carry.
std::optional<std::string> readOutput(const fs::path& path) {
  const UniqueFd file = openRegularFile(path, O_RDONLY);
  if (!file) return std::nullopt;
  // The buffer holds kOutputCap + 1 bytes, so reading stops there however large the file is, and a
  // file over the cap still reaches cutToCap as longer than the cap.
  std::string bytes(Shell::kOutputCap + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    // An interrupted read is retried; any other read error gives nullopt, which runShortcut treats
    // as no output.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return Shell::cutToCap(std::move(bytes), Shell::kOutputCap);
}

}  // namespace

ShortcutsProvider::ShortcutsProvider(Runner runner, std::chrono::seconds limit)
    : runner_(std::move(runner)), limit_(limit) {}

std::vector<ToolDefinition> ShortcutsProvider::tools() const {
  ToolDefinition list;
  list.name = "list_shortcuts";
  list.description =
      "List the shortcuts saved on this computer, by name. Use this first to see what is there.";
  list.inputSchema = noArguments();
  list.annotations = toolHints(true, std::nullopt, std::nullopt);

  ToolDefinition run;
  run.name = "run_shortcut";
  run.description =
      "Run one of this computer's shortcuts by name. It does whatever that shortcut was built to "
      "do, so use list_shortcuts first and only run ones you recognise.";
  run.inputSchema = object(
      {
          {"name", property("string", "Exact name of the shortcut, as list_shortcuts spells it.")},
          {"input", property("string", "Optional text to hand the shortcut to work on.")},
          {"capture_output",
           property("boolean",
                    "True by default: send back whatever the shortcut produced. Pass false to just "
                    "run it.")},
      },
      {"name"});
  run.annotations = toolHints(std::nullopt, std::nullopt, true);
  return {list, run};
}

// Any other tool name goes to unknownTool.
Task<ToolResult> ShortcutsProvider::call(std::string name, JSONObject arguments) {
  if (name == "list_shortcuts") co_return co_await listShortcuts();
  if (name == "run_shortcut") co_return co_await runShortcut(arguments);
  co_return unknownTool(name);
}

Task<PermissionState> ShortcutsProvider::permissionState() { co_return PermissionState::granted; }

// Order matters: a timeout wins over any error text, and the "find shortcut" match against the
// command's "Could not find shortcut ..." line applies only when a name was run, so a failed list
// falls through to the raw error text or the generic sentence.
std::string ShortcutsProvider::message(const Run& run, std::optional<std::string_view> shortcut) {
  const std::string name(shortcut.value_or(""));
  if (run.timedOut) {
    return "The \"" + name +
           "\" shortcut was still running after a minute, so Zulmo stopped it. Shortcuts that wait "
           "for someone to click something cannot be run this way.";
  }
  const std::string_view error = trim(run.error, kWhitespaceAndNewlines);
  if (shortcut && error.find("find shortcut") != std::string_view::npos) {
    return "There is no shortcut called \"" + name +
           "\" on this computer. Run list_shortcuts to see the names.";
  }
  if (!error.empty()) return std::string(error);
  return "Shortcuts could not do that.";
}

// For example "A\n\n  B \nC" gives {"A", "B", "C"}: the blank line is dropped and a last line
// without a newline is kept.
std::vector<std::string> ShortcutsProvider::names(std::string_view output) {
  std::vector<std::string> found;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = trimWhiteSpace(output.substr(0, end));
    if (!line.empty()) found.emplace_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return found;
}

Task<ToolResult> ShortcutsProvider::listShortcuts() {
  // Started outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
  std::vector<std::string> line{"list"};
  auto running = runner_(std::move(line), limit_);
  const Run run = co_await std::move(running);
  if (run.status != 0) co_return ToolResult::failure(message(run, std::nullopt));
  const auto found = names(run.output);
  if (found.empty()) co_return ToolResult::text("There are no shortcuts on this computer yet.");
  std::string text;
  for (const auto& name : found) {
    if (!text.empty()) text += '\n';
    text += name;
  }
  co_return ToolResult::text(std::move(text));
}

Task<ToolResult> ShortcutsProvider::runShortcut(const JSONObject& arguments) {
  const auto name = trimmedTextArgument(arguments, "name");
  if (!name) co_return ToolResult::failure(std::string(kNoName));

  std::vector<std::string> line{"run", *name};
  TemporaryFiles files;

  const std::string* input = textArgument(arguments, "input");
  // Empty input counts as none: no file is written and no --input-path is passed.
  if (input != nullptr && !input->empty()) {
    const fs::path inputFile = temporaryFile("input");
    // The text may be private: readable by the user alone.
    const std::error_code written = co_await runBlocking([&] {
      return writeFileAtomically(inputFile, *input, fs::perms::owner_read | fs::perms::owner_write,
                                 WriteDurability::unsynced);
    });
    if (written) {
      co_return ToolResult::failure(
          "Could not hand that text to the shortcut: " + written.message() + ".");
    }
    // The file is remembered only after it was written, so a failed write returns before anything
    // is queued for removal.
    files.remember(inputFile);
    line.insert(line.end(), {"--input-path", inputFile.string()});
  }

  const auto capture = boolArgument(arguments, "capture_output");
  std::optional<fs::path> outputFile;
  // Capturing is the default when the argument is absent; the path is only named here, and the
  // command creates the file.
  if (capture.value_or(true)) {
    outputFile = temporaryFile("output");
    files.remember(*outputFile);
    line.insert(line.end(), {"--output-path", outputFile->string()});
  }

  auto running = runner_(std::move(line), limit_);
  const Run run = co_await std::move(running);
  // On a nonzero status the output file is never read.
  if (run.status != 0) co_return ToolResult::failure(message(run, *name));

  std::optional<std::string> produced;
  if (outputFile) produced = co_await runBlocking([&] { return readOutput(*outputFile); });
  // Output that could not be read, is not valid UTF-8, or is only whitespace falls back to the
  // plain "Ran the ..." reply, as does a run without capture.
  if (produced && isValidUTF8(*produced) && !trim(*produced, kWhitespaceAndNewlines).empty()) {
    co_return ToolResult::text(std::move(*produced));
  }
  co_return ToolResult::text("Ran the \"" + *name + "\" shortcut.");
}

}  // namespace zulmo
