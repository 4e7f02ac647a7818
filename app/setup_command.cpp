// `zulmo setup`: the apps on this computer and the texts for the apps on the web.

#include <unistd.h>

#include <iostream>
#include <string>

#include "app/app_settings.h"
#include "app/app_setup.h"
#include "app/client_setup.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/verbs.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/settings.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {

namespace {

// Everything a setup verb needs, gathered once by context: local is the address apps on this
// computer are set up with, and share differs from local only when the running instance reported a
// public address.
struct SetupContext {
  std::string local;  // the loopback address
  std::string share;  // the address apps elsewhere are given (public while the tunnel is up)
  std::string key;
  AppSetupEnvironment env;
};

// The running program's own path, read through /proc/self/exe; when that link cannot be read, the
// bare name zulmo is used instead.
std::filesystem::path zulmoProgram() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("zulmo") : self;
}

// Starts from the stored port, then asks the running instance, if one answers, for its real
// addresses. The "endpoint --local" reply replaces both fields first, so share still equals the
// real local address when the plain "endpoint" query fails or returns nothing. A failure to read
// or create the access key ends it with a message on err. An explicit folder wins over the stored
// configuration folder; with neither, the environment gets an empty path.
std::optional<SetupContext> context(std::ostream& err,
                                    std::optional<std::filesystem::path> folder = {}) {
  const Settings settings(Settings::defaultURL());
  SetupContext context;
  context.local =
      "http://127.0.0.1:" + std::to_string(settings.get(AppSettings::serverPort)) + "/mcp";
  context.share = context.local;
  // The running instance knows the port it really listens on (--port) and its public address.
  const auto data = appDataDirectory();
  if (const auto reply = sendToRunningInstance(data, {"endpoint", "--local"});
      reply && reply->status == 0 && !reply->text.empty()) {
    context.local = reply->text;
    context.share = reply->text;
  }
  if (const auto reply = sendToRunningInstance(data, {"endpoint"});
      reply && reply->status == 0 && !reply->text.empty()) {
    context.share = reply->text;
  }
  try {
    context.key = TokenStore(TokenStore::defaultURL()).loadOrCreate();
  } catch (const std::exception& error) {
    err << "zulmo: cannot read the access key: " << error.what() << "\n";
    return std::nullopt;
  }
  if (!folder) {
    if (auto chosen = settings.get(ClaudeDesktop::configFolderKey); !chosen.empty())
      folder = chosen;
  }
  context.env = AppSetupEnvironment::current(zulmoProgram(), folder.value_or(""));
  return context;
}

std::string stateText(const AppStatus& status) {
  switch (status.state) {
    case AppState::notInstalled:
      return "not installed";
    case AppState::installed:
      return status.problem ? *status.problem : "installed, without Zulmo";
    case AppState::outdated:
      return "Zulmo is in it with an old key or address (" + status.url.value_or("no address") +
             ")";
    case AppState::current:
      return "Zulmo is set up at " + status.url.value_or("") + "";
  }
  return "";
}

// Lists every setup form found in the shared verb table and returns 2, the exit status used here
// for wrong arguments.
int usage(std::ostream& err) {
  std::string forms;
  for (const auto& row : verbTable()) {
    if (row.kind == CommandLine::Verb::setup) forms += "\n  " + usageLine(row);
  }
  err << "zulmo: setup takes one of:" << forms << "\n";
  return 2;
}

int report(const AppSetupOutcome& outcome, std::ostream& out, std::ostream& err) {
  (outcome.ok ? out : err) << outcome.text << "\n";
  return outcome.ok ? 0 : 1;
}

}  // namespace

// arguments[0] is the verb itself, as the call in offerAppUpdate shows, so a bare setup has count
// 1. The forms are tried in order: header, text, listing or --update-all, then a single app with
// its options; anything else ends in usage.
int runSetupCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
  const auto count = arguments.size();
  if (count == 2 && arguments[1] == "header") {
    // Run by an app for every connection: the key file alone, no running instance asked.
    try {
      const auto key = TokenStore(TokenStore::defaultURL()).loadOrCreate();
      out << nlohmann::json{{"Authorization", "Bearer " + key}}.dump() << "\n";
      return 0;
    } catch (const std::exception& error) {
      err << "zulmo: cannot read the access key: " << error.what() << "\n";
      return 1;
    }
  }

  if (count == 3 && arguments[1] == "text") {
    const auto setup = context(err);
    if (!setup) return 1;
    for (const auto& card : SetupCard::all()) {
      if (card.id != arguments[2] && card.name != arguments[2]) continue;
      // The address counts as public only when the running instance gave an endpoint different
      // from the local one.
      const bool isPublic = setup->share != setup->local;
      if (card.needsPublicAddress && !isPublic) {
        err << card.name
            << " reaches Zulmo only at a public address; get one with: zulmo relay on\n";
        return 1;
      }
      out << card.clipboard(setup->share, setup->key, isPublic) << "\n";
      return 0;
    }
    err << "zulmo: no setup text for \"" << arguments[2] << "\" (claude, chatgpt, grok).\n";
    return 2;
  }

  if (count == 1 || (count == 2 && arguments[1] == "--update-all")) {
    const auto setup = context(err);
    if (!setup) return 1;
    const bool update = count == 2;
    int status = 0;
    bool any = false;
    for (const auto* app : AppSetup::ordered(setup->env)) {
      const auto now = AppSetup::status(*app, setup->env, setup->local, setup->key);
      if (!update) {
        out << app->name << " (" << app->id << "): " << stateText(now) << "\n";
        if (now.hasZulmo() && now.readableByOthers) {
          out << "  Other users of this computer can read " << now.file.string() << "\n";
        }
        continue;
      }
      // Only outdated apps are rewritten; a failure sets the exit status to 1, but the loop goes
      // on with the remaining apps.
      if (now.state != AppState::outdated) continue;
      any = true;
      if (report(AppSetup::add(*app, setup->env, setup->local, setup->key, AppSetup::runProgram),
                 out, err) != 0) {
        status = 1;
      }
    }
    // any records whether some app was outdated, so this line is printed only when nothing needed
    // updating.
    if (update && !any) out << "Every app Zulmo is in has the current key and address.\n";
    return status;
  }

  const auto* app = count >= 2 ? AppTarget::find(arguments[1]) : nullptr;
  if (app == nullptr) return usage(err);
  bool run = false;
  bool remove = false;
  std::optional<std::filesystem::path> folder;
  for (std::size_t i = 2; i < count; ++i) {
    if (arguments[i] == "--run") {
      run = true;
    } else if (arguments[i] == "--remove") {
      remove = true;
    } else if (arguments[i] == "--folder" && app->id == "claude-desktop" && i + 1 < count) {
      folder = std::filesystem::absolute(arguments[++i]);
    } else {
      return usage(err);
    }
  }
  const auto setup = context(err, folder);
  if (!setup) return 1;
  // Without --run, the printed command is the remove one when --remove was given, else the add one
  // built from the local address; nothing on disk is changed.
  if (app->kind == AppTarget::Kind::command && !run) {
    // The command alone, to paste; --run runs it.
    out << AppSetup::shellLine(remove ? AppSetup::removeCommand(*app)
                                      : AppSetup::addCommand(*app, setup->env, setup->local))
        << "\n";
    return 0;
  }
  if (remove) return report(AppSetup::remove(*app, setup->env, AppSetup::runProgram), out, err);
  return report(AppSetup::add(*app, setup->env, setup->local, setup->key, AppSetup::runProgram),
                out, err);
}

// Collects the outdated apps' names as a comma-separated list such as "A, B". With none, or when
// context fails after writing its own message to err, nothing more is printed.
void offerAppUpdate(std::ostream& out, std::ostream& err) {
  const auto setup = context(err);
  if (!setup) return;
  std::string names;
  for (const auto* app : AppSetup::ordered(setup->env)) {
    if (AppSetup::status(*app, setup->env, setup->local, setup->key).state == AppState::outdated) {
      names += (names.empty() ? "" : ", ") + app->name;
    }
  }
  if (names.empty()) return;
  out << "These apps still have the old key: " << names << ".\n";
  // A prompt is offered only when both stdin and stdout are terminals; otherwise the command to
  // run later is printed, so a non-interactive run never waits on getline.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    out << "Give them the new one with: zulmo setup --update-all\n";
    return;
  }
  out << "Give them the new key now? [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  // Only y, Y or yes accept; an empty line or end of input means later. Accepting runs the same
  // path as the zulmo setup --update-all command line.
  if (answer == "y" || answer == "Y" || answer == "yes") {
    runSetupCommand({"setup", "--update-all"}, out, err);
  } else {
    out << "Later: zulmo setup --update-all\n";
  }
}

}  // namespace zulmo
