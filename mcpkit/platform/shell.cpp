#include "mcpkit/platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <utility>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo {
namespace {

using Clock = std::chrono::steady_clock;

// Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// How often a run without a process descriptor looks for the exit once both pipes are closed.
constexpr std::chrono::milliseconds kExitPollInterval{50};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// dup2 onto 1 or 2 keeps close-on-exec when the descriptor already is 1 or 2 (possible when the
// process runs with standard streams closed), so pipe ends are moved above the standard three.
bool moveAboveStandardStreams(Descriptor& descriptor) {
  if (descriptor.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  descriptor.reset(moved);
  return true;
}

bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return moveAboveStandardStreams(readEnd) && moveAboveStandardStreams(writeEnd);
}

Shell::Result startFailure(const std::string& program, int error) {
  return Shell::Result{-1, {}, program + ": " + posixError(error).message()};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the error number of the step that failed.
  int prepare(int outWrite, int errWrite) {
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, outWrite, STDOUT_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, errWrite, STDERR_FILENO)) return e;
    // Nothing but the standard streams reaches the program, whatever a library opened without
    // close-on-exec.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return e;
    // The program starts with no blocked signals and SIGPIPE at its default, whatever this
    // process's threads block or ignore.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads what is there; closes the descriptor at the end of the stream or on a read failure (the
// output read so far is kept).
void drain(Descriptor& pipe, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
      return;
    }
    if (count < 0 && errno == EINTR) continue;
    pipe.reset();
    return;
  }
}

int terminationStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

}  // namespace

std::string Shell::Result::message() const {
  std::string_view chosen = trim(status != 0 ? err : out, kWhitespaceAndNewlines);
  if (chosen.empty()) chosen = trim(out, kWhitespaceAndNewlines);
  return std::string(chosen);
}

std::chrono::seconds Shell::wholeSeconds(Limit timeout) {
  const double seconds = timeout.count();
  if (!(seconds > 0)) return std::chrono::seconds{0};
  // A year is as good as forever and keeps the deadline arithmetic far from overflow.
  return std::chrono::seconds{static_cast<long long>(std::min(std::floor(seconds), 366.0 * 86400))};
}

Shell::Result Shell::runBlocking(const std::string& program,
                                 const std::vector<std::string>& arguments, Limit timeout) {
  Descriptor outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
    return startFailure(program, errno);

  SpawnSetup setup;
  if (const int error = setup.prepare(outWrite.get(), errWrite.get()))
    return startFailure(program, error);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                      argv.data(), environ)) {
    return startFailure(program, error);
  }
  const Clock::time_point deadline = Clock::now() + wholeSeconds(timeout);
  // Only the child holds the write ends now, so the reads end when it (and anything it handed its
  // streams to) is gone.
  outWrite.reset();
  errWrite.reset();
  // Readable once the program has exited; without it (an old kernel, a seccomp filter) the exit is
  // looked for at each wake-up.
  Descriptor exitSignal(openProcessDescriptor(pid));

  Result result;
  std::string out, err;
  bool exited = false;
  bool terminated = false;
  int waitStatus = 0;

  while (outRead.open() || errRead.open() || !exited) {
    if (!exited && !terminated && Clock::now() >= deadline) {
      // The child is not reaped yet, so its pid cannot have been reused.
      ::kill(pid, SIGTERM);
      terminated = true;
    }

    pollfd watched[3];
    nfds_t count = 0;
    const auto watch = [&](const Descriptor& descriptor) {
      watched[count++] = pollfd{descriptor.get(), POLLIN, 0};
    };
    if (outRead.open()) watch(outRead);
    if (errRead.open()) watch(errRead);
    const bool watchingExit = !exited && exitSignal.open();
    if (watchingExit) watch(exitSignal);

    int waitMilliseconds = terminated ? -1 : millisecondsUntil(deadline);
    if (!exited && !exitSignal.open() && !outRead.open() && !errRead.open()) {
      const int interval = static_cast<int>(kExitPollInterval.count());
      waitMilliseconds = waitMilliseconds < 0 ? interval : std::min(waitMilliseconds, interval);
    }

    const int ready = ::poll(watched, count, waitMilliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The pipes cannot be watched any more: what was read is the output.
      outRead.reset();
      errRead.reset();
      exitSignal.reset();
      continue;
    }

    bool exitReported = !exitSignal.open();
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (outRead.open() && watched[i].fd == outRead.get()) {
        drain(outRead, out);
      } else if (errRead.open() && watched[i].fd == errRead.get()) {
        drain(errRead, err);
      } else if (watchingExit && watched[i].fd == exitSignal.get()) {
        exitReported = true;
      }
    }

    if (!exited && exitReported) {
      pid_t reaped;
      do {
        reaped = ::waitpid(pid, &waitStatus, WNOHANG);
      } while (reaped < 0 && errno == EINTR);
      if (reaped == pid) {
        exited = true;
        result.status = terminationStatus(waitStatus);
      } else if (reaped < 0) {
        // Someone else reaped it (SIGCHLD ignored): the status is lost.
        exited = true;
        result.status = -1;
      }
      if (exited) exitSignal.reset();
    }
  }

  result.out = repairUTF8(out);
  result.err = repairUTF8(err);
  return result;
}

Task<Shell::Result> Shell::run(std::string program, std::vector<std::string> arguments,
                               Limit timeout) {
  // A named function object: g++ 12 destroys a temporary argument of a co_await twice.
  auto work = [program = std::move(program), arguments = std::move(arguments), timeout] {
    return Shell::runBlocking(program, arguments, timeout);
  };
  try {
    co_return co_await zulmo::runBlocking(std::move(work));
  } catch (const std::exception& error) {
    co_return Result{-1, {}, error.what()};
  }
}

}  // namespace zulmo
