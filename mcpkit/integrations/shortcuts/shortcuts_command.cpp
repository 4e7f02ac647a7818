#include "mcpkit/integrations/shortcuts/shortcuts_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/unique_fd.h"

extern char** environ;

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: zulmo-shortcuts [--folder FOLDER] list\n"
    "       zulmo-shortcuts [--folder FOLDER] run NAME [--input-path FILE] [--output-path FILE]\n";

constexpr std::string_view kInputVariable = "ZULMO_INPUT=";
// One environment string may hold at most 128 KiB, its terminating zero included.
constexpr std::size_t kInputVariableLimit = std::size_t{128} * 1024 - kInputVariable.size() - 1;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a reader that went away loses the rest
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void say(int fd, const std::string& text) { writeAll(fd, text + "\n"); }

std::string reason(int error) { return posixError(error).message(); }

// Descriptors above the standard three, so the child's dup2 onto 0, 1 and 2 never meets itself.
UniqueFd aboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return UniqueFd(fd);
  UniqueFd low(fd);
  return UniqueFd(::fcntl(low.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd = aboveStandard(ends[0]);
  writeEnd = aboveStandard(ends[1]);
  return readEnd.valid() && writeEnd.valid();
}

// The input's text for $ZULMO_INPUT, or nothing when it is longer than a variable may be.
std::optional<std::string> variableText(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > kInputVariableLimit) return std::nullopt;
  }
  // The variable ends at the first zero byte, as every C string does.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Relays what the shortcut writes; closes the pipe at its end. Reads until the pipe is empty when
// `drain` is set (the shortcut has exited), else once.
void relay(UniqueFd& pipe, int to, bool drain) {
  char buffer[65536];
  while (pipe.valid()) {
    const ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
    if (count > 0) {
      writeAll(to, std::string_view(buffer, static_cast<std::size_t>(count)));
      if (!drain) return;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      // Something the shortcut left behind may still hold the pipe: it is no longer ours to wait
      // for.
      if (drain) pipe.reset();
      return;
    }
    pipe.reset();
  }
}

// Every living process below this one, found through each process's parent in /proc. The
// shortcut's own process is left out when it is `keep`.
std::vector<pid_t> descendants(pid_t keep) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold anything, so the fields start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || state == 'Z') continue;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{::getpid()};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    for (pid_t child : children[next]) {
      if (child != keep) found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

// Ends whatever the shortcut started, wherever it went (setsid, a new group): this process is
// their subreaper, so each one left without a parent comes back to it and is found again. The
// shortcut's own process is reaped by the caller.
void killDescendants(pid_t shortcut) {
  for (int round = 0; round < 200; ++round) {
    const auto left = descendants(shortcut);
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    // Reap the strays that came back here, but not the shortcut: its status is still wanted.
    siginfo_t info{};
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
           info.si_pid != shortcut) {
      ::waitpid(info.si_pid, nullptr, 0);
      info = {};
    }
    if (left.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string startFailure(const Shortcut& shortcut, int error) {
  if (error == ENOEXEC) {
    return "Could not start the shortcut \"" + shortcut.name + "\": " + shortcut.file.string() +
           " is no program this system can run (a script needs a #! line).";
  }
  return "Could not start the shortcut \"" + shortcut.name + "\": " + reason(error) + ".";
}

}  // namespace

int runShortcut(const Shortcut& shortcut, const std::optional<fs::path>& inputPath,
                const std::optional<fs::path>& outputPath) {
  UniqueFd input;
  std::optional<std::string> inputText;
  if (inputPath) {
    input = aboveStandard(::open(inputPath->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    UniqueFd forVariable(::open(inputPath->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!input || !forVariable) {
      say(STDERR_FILENO,
          "Could not read the input file " + inputPath->string() + ": " + reason(errno) + ".");
      return 1;
    }
    inputText = variableText(forVariable.get());
  } else {
    input = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  UniqueFd output, outputRead;
  if (outputPath) {
    output = aboveStandard(
        ::open(outputPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
    if (!output) {
      say(STDERR_FILENO,
          "Could not write the output file " + outputPath->string() + ": " + reason(errno) + ".");
      return 1;
    }
  }
  UniqueFd errorRead, errorWrite, execRead, execWrite;
  if (!input || (!outputPath && !makePipe(outputRead, output)) ||
      !makePipe(errorRead, errorWrite) || !makePipe(execRead, execWrite)) {
    say(STDERR_FILENO, startFailure(shortcut, errno));
    return 1;
  }
  for (const UniqueFd* pipe : {&outputRead, &errorRead}) {
    if (pipe->valid()) ::fcntl(pipe->get(), F_SETFL, O_NONBLOCK);
  }

  // Everything below is built before fork(): the child only calls what is safe there.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kInputVariable)) environment.emplace_back(*entry);
  }
  if (inputText) environment.push_back(std::string(kInputVariable) + *inputText);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string file = shortcut.file.string();
  char* argv[] = {const_cast<char*>(file.c_str()), nullptr};

  // The stop requests and the shortcut's exit arrive on a descriptor, read in the loop below.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  UniqueFd signals(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals) {
    say(STDERR_FILENO, startFailure(shortcut, errno));
    return 1;
  }
  // A relay target that went away must not end the command before it has stopped the shortcut.
  ::signal(SIGPIPE, SIG_IGN);
  // What the shortcut starts and leaves (setsid, double forks) comes back to this process rather
  // than to init, so that a stop can find it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    say(STDERR_FILENO, startFailure(shortcut, errno));
    return 1;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    // Should this command be killed outright, the shortcut does not run on unsupervised.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(input.get(), STDIN_FILENO) < 0 || ::dup2(output.get(), STDOUT_FILENO) < 0 ||
        ::dup2(errorWrite.get(), STDERR_FILENO) < 0) {
      const int error = errno;
      [[maybe_unused]] auto ignored = ::write(execWrite.get(), &error, sizeof error);
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp.data());
    const int error = errno;
    [[maybe_unused]] auto ignored = ::write(execWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  // Both sides set the group, so it exists whichever runs first.
  ::setpgid(child, child);
  output.reset();
  errorWrite.reset();
  execWrite.reset();
  input.reset();

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(execRead.get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
    say(STDERR_FILENO, startFailure(shortcut, execError));
    return 1;
  }

  bool exited = false;
  int stopSignal = 0;
  bool killed = false;
  Clock::time_point killAt;
  while (!exited || (stopSignal != 0 && !killed)) {
    pollfd watched[3];
    nfds_t count = 0;
    watched[count++] = pollfd{signals.get(), POLLIN, 0};
    if (outputRead) watched[count++] = pollfd{outputRead.get(), POLLIN, 0};
    if (errorRead) watched[count++] = pollfd{errorRead.get(), POLLIN, 0};
    int timeout = -1;
    if (stopSignal != 0 && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt - Clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    if (!exited && ::poll(watched, count, timeout) < 0 && errno != EINTR) break;

    for (nfds_t i = 1; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (outputRead && watched[i].fd == outputRead.get()) relay(outputRead, STDOUT_FILENO, false);
      if (errorRead && watched[i].fd == errorRead.get()) relay(errorRead, STDERR_FILENO, false);
    }

    signalfd_siginfo info;
    while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signal = static_cast<int>(info.ssi_signo);
      if (signal != SIGCHLD && stopSignal == 0) {
        stopSignal = signal;
        ::kill(-child, SIGTERM);
        for (pid_t pid : descendants(child)) ::kill(pid, SIGTERM);
        killAt = Clock::now() + kStopGrace;
      }
    }
    if (!exited) {
      // Not reaped yet: while the shortcut is a zombie its group id cannot be given to another.
      siginfo_t state{};
      exited =
          ::waitid(P_PID, static_cast<id_t>(child), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          state.si_pid == child;
    }
    if (stopSignal != 0 && !killed && (exited || Clock::now() >= killAt)) {
      ::kill(-child, SIGKILL);
      killDescendants(child);
      killed = true;
    }
  }
  relay(outputRead, STDOUT_FILENO, true);
  relay(errorRead, STDERR_FILENO, true);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopSignal != 0) {
    ::signal(stopSignal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stopSignal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(stopSignal);
    return 128 + stopSignal;
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? 0 : 1;
  if (WIFSIGNALED(status)) {
    say(STDERR_FILENO, "The shortcut \"" + shortcut.name + "\" was ended by signal " +
                           std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) +
                           ").");
  }
  return 1;
}

int runShortcutsCommand(const std::vector<std::string>& arguments,
                        const ConfiguredFolder& configuredFolder) {
  auto usage = [] {
    writeAll(STDERR_FILENO, kUsage);
    return 2;
  };
  std::size_t next = 0;
  std::optional<fs::path> folderPath;
  if (arguments.size() >= 2 && arguments[0] == "--folder") {
    folderPath = arguments[1];
    next = 2;
  }
  if (next >= arguments.size()) return usage();
  const std::string& command = arguments[next++];
  if (command == "--help" || command == "-h") {
    writeAll(STDOUT_FILENO, kUsage);
    return 0;
  }
  if (command != "list" && command != "run") return usage();

  std::string name;
  std::optional<fs::path> inputPath, outputPath;
  if (command == "run") {
    // The name always comes first, so a shortcut called "--input-path" is still a name.
    if (next >= arguments.size()) return usage();
    name = arguments[next++];
    while (next < arguments.size()) {
      const std::string& option = arguments[next++];
      auto* target = option == "--input-path"    ? &inputPath
                     : option == "--output-path" ? &outputPath
                                                 : nullptr;
      if (target == nullptr || *target || next >= arguments.size()) return usage();
      *target = arguments[next++];
    }
  } else if (next != arguments.size()) {
    return usage();
  }

  const fs::path folderName = folderPath ? *folderPath : configuredFolder();
  if (!folderName.is_absolute()) {
    say(STDERR_FILENO,
        "The shortcuts folder must be an absolute path, not \"" + folderName.string() + "\".");
    return 1;
  }
  const ShortcutFolder folder(folderName);
  try {
    if (command == "list") {
      std::string listing;
      for (const auto& shortcut : folder.shortcuts()) listing += shortcut.name + "\n";
      writeAll(STDOUT_FILENO, listing);
      return 0;
    }
    const auto shortcut = folder.find(name);
    if (!shortcut) {
      say(STDERR_FILENO,
          "Could not find shortcut \"" + name + "\" in " + folder.path().string() + ".");
      return 1;
    }
    return runShortcut(*shortcut, inputPath, outputPath);
  } catch (const fs::filesystem_error& error) {
    say(STDERR_FILENO, "Could not read the shortcuts folder " + folder.path().string() + ": " +
                           error.code().message() + ".");
    return 1;
  }
}

}  // namespace zulmo
