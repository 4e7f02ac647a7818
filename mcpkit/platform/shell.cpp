#include "mcpkit/platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// After the group was asked to terminate at the limit, the time it gets to exit and close the
// pipes. A member that ignores or catches SIGTERM, or is stopped, would otherwise keep the run
// waiting for ever; SIGKILL cannot be caught.
constexpr std::chrono::steady_clock::duration kTerminateGrace = 2s;
// After SIGKILL the group is gone at once; pipes still open after this are held by a process that
// left the group (setsid), and are given up with the output read so far.
constexpr std::chrono::steady_clock::duration kKillGrace = 1s;
// How often a run without a process descriptor (an old kernel, a seccomp filter) looks for the
// exit.
constexpr std::chrono::steady_clock::duration kExitPollInterval = 50ms;

// Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// dup2 onto 1 or 2 keeps close-on-exec when the descriptor already is 1 or 2 (possible when the
// process runs with standard streams closed), so pipe ends are moved above the standard three.
bool moveAboveStandardStreams(UniqueFd& descriptor) {
  if (descriptor.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  descriptor.reset(moved);
  return true;
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return moveAboveStandardStreams(readEnd) && moveAboveStandardStreams(writeEnd);
}

// The text as it is when it is valid UTF-8 (an answer may be megabytes: no copy), else repaired.
std::string asUTF8(std::string text) {
  if (isValidUTF8(text)) return text;
  return repairUTF8(text);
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
    // The program starts with no blocked signals, and SIGPIPE and SIGTERM at their defaults,
    // whatever this process's threads block or ignore.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
    // A group of its own, so that the limit reaches whatever the program started too.
    if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;
    return ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A started program: its pid, which is also its process group's id, and the read ends of its
// pipes. The child is not reaped before the run ends (it stays a zombie once it has exited), so
// neither number can be reused while the group may still be signalled. Dropping a Child that was
// not reaped kills the group and reaps the child: nothing outlives the run that started it.
class Child {
 public:
  Child(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)) {}
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }

  // Signals every process of the group.
  void signalGroup(int signal) const {
    if (pid_ > 0) ::kill(-pid_, signal);
  }

  // The child's status once it has exited, without reaping it; nullopt while it runs. -1 when
  // it cannot be waited for (someone else reaped it): the group is then left alone, since its
  // number may be reused.
  std::optional<int> exitStatus() {
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      pid_ = 0;
      return -1;
    }
    if (info.si_pid != pid_) return std::nullopt;
    // si_status is the exit code for CLD_EXITED and the signal's number otherwise.
    return info.si_status;
  }

  void reap() {
    if (pid_ <= 0) return;
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }

 private:
  pid_t pid_;
  UniqueFd out_;
  UniqueFd err_;
};

// Starts the program; gives the error number when it cannot start.
std::variant<Child, int> spawnChild(const std::string& program,
                                    const std::vector<std::string>& arguments) {
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) return errno;

  SpawnSetup setup;
  if (const int error = setup.prepare(outWrite.get(), errWrite.get())) return error;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                      argv.data(), environ)) {
    return error;
  }
  // Only the child (and what it hands its streams to) holds the write ends now, so the reads end
  // when they are gone.
  return Child(pid, std::move(outRead), std::move(errRead));
}

// One run from start to result: both pipes read as they fill, the exit watched through a process
// descriptor, the limit and the graces as timers. Every handler runs on one strand; the run keeps
// itself alive through the handlers it has outstanding.
template <class Handler>
class ChildRun : public std::enable_shared_from_this<ChildRun<Handler>> {
 public:
  ChildRun(const asio::any_io_executor& executor, Child child,
           std::chrono::steady_clock::duration limit, std::size_t outputCap, Handler handler)
      : strand_(asio::make_strand(executor)),
        child_(std::move(child)),
        out_(strand_),
        err_(strand_),
        exitWatch_(strand_),
        limitTimer_(strand_),
        graceTimer_(strand_),
        pollTimer_(strand_),
        limit_(limit),
        outputCap_(outputCap),
        handler_(std::move(handler)),
        work_(asio::make_work_guard(handler_)) {
    watch(out_, child_.out());
    watch(err_, child_.err());
  }

  void start() {
    asio::post(strand_, [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  struct Pipe {
    asio::posix::stream_descriptor& descriptor;
    std::string text;
    std::array<char, 65536> buffer;
  };

  // Hands `fd` to `descriptor`. When the reactor refuses it, the pipe counts as closed and its read
  // end is closed, so the program's writes fail rather than block. Nothing here throws: a throw
  // would destroy the waiting coroutine from inside its own initiation.
  static void watch(asio::posix::stream_descriptor& descriptor, UniqueFd& fd) {
    boost::system::error_code error;
    descriptor.assign(fd.get(), error);
    if (error) {
      fd.reset();
    } else {
      (void)fd.release();
    }
  }

  void begin() {
    UniqueFd processDescriptor(openProcessDescriptor(child_.pid()));
    boost::system::error_code error;
    if (processDescriptor) exitWatch_.assign(processDescriptor.get(), error);
    if (processDescriptor && !error) {
      (void)processDescriptor.release();
      watchExit();
    } else {
      pollExit();
    }
    read(outPipe_);
    read(errPipe_);
    limitTimer_.expires_after(limit_);
    limitTimer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->onLimit();
    });
  }

  void read(Pipe& pipe) {
    pipe.descriptor.async_read_some(
        asio::buffer(pipe.buffer), [self = this->shared_from_this(), &pipe](
                                       const boost::system::error_code& error, std::size_t count) {
          // One byte past the cap tells that there was more; the rest is read and dropped, so
          // the program never blocks.
          const std::size_t keep = self->outputCap_ + 1;
          pipe.text.append(pipe.buffer.data(),
                           std::min(count, keep - std::min(keep, pipe.text.size())));
          if (!error) {
            self->read(pipe);
            return;
          }
          // The end of the stream, a read failure or the pipe given up:
          // the output read so far is kept.
          boost::system::error_code ignored;
          pipe.descriptor.close(ignored);
          self->finishIfDone();
        });
  }

  void watchExit() {
    exitWatch_.async_wait(asio::posix::descriptor_base::wait_read,
                          [self = this->shared_from_this()](const boost::system::error_code& e) {
                            if (e == asio::error::operation_aborted) return;
                            if (e) {
                              self->pollExit();
                              return;
                            }
                            if (!self->checkExit()) self->watchExit();
                          });
  }

  void pollExit() {
    pollTimer_.expires_after(kExitPollInterval);
    pollTimer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) {
      if (e) return;
      if (!self->checkExit()) self->pollExit();
    });
  }

  // True once the child has exited.
  bool checkExit() {
    if (status_) return true;
    status_ = child_.exitStatus();
    if (!status_) return false;
    boost::system::error_code ignored;
    exitWatch_.close(ignored);
    finishIfDone();
    return true;
  }

  void onLimit() {
    if (finished_) return;
    child_.signalGroup(SIGTERM);
    // A member stopped by job control acts on SIGTERM only once it runs again.
    child_.signalGroup(SIGCONT);
    graceTimer_.expires_after(kTerminateGrace);
    graceTimer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->onTerminateGraceOver();
    });
  }

  void onTerminateGraceOver() {
    if (finished_) return;
    child_.signalGroup(SIGKILL);
    graceTimer_.expires_after(kKillGrace);
    graceTimer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->onKillGraceOver();
    });
  }

  void onKillGraceOver() {
    if (finished_) return;
    boost::system::error_code ignored;
    out_.close(ignored);
    err_.close(ignored);
    finishIfDone();
  }

  void finishIfDone() {
    if (finished_ || out_.is_open() || err_.is_open() || !status_) return;
    finished_ = true;
    limitTimer_.cancel();
    graceTimer_.cancel();
    pollTimer_.cancel();
    child_.reap();
    Shell::Result result{*status_, asUTF8(Shell::cutToCap(std::move(outPipe_.text), outputCap_)),
                         asUTF8(Shell::cutToCap(std::move(errPipe_.text), outputCap_))};
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
    work_.reset();
  }

  asio::strand<asio::any_io_executor> strand_;
  Child child_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor err_;
  asio::posix::stream_descriptor exitWatch_;
  asio::steady_timer limitTimer_;
  asio::steady_timer graceTimer_;
  asio::steady_timer pollTimer_;
  std::chrono::steady_clock::duration limit_;
  std::size_t outputCap_;
  Pipe outPipe_{out_, {}, {}};
  Pipe errPipe_{err_, {}, {}};
  std::optional<int> status_;
  bool finished_ = false;
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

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

std::string Shell::cutToCap(std::string bytes, std::size_t cap) {
  if (bytes.size() <= cap) return bytes;
  bytes.resize(cap);
  // A cut inside a character leaves its first bytes out rather than showing a replacement
  // character.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, cap); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[cap - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) bytes.resize(cap - back);
    break;
  }
  const auto size = cap % (1u << 20) == 0   ? std::to_string(cap >> 20) + " MiB"
                    : cap % (1u << 10) == 0 ? std::to_string(cap >> 10) + " KiB"
                                            : std::to_string(cap) + " bytes";
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  return bytes + "… (output cut at " + size + ")";
}

Task<Shell::Result> Shell::run(std::string program, std::vector<std::string> arguments,
                               Limit timeout, std::size_t outputCap) {
  try {
    auto spawned = spawnChild(program, arguments);
    if (const int* error = std::get_if<int>(&spawned)) co_return startFailure(program, *error);
    const auto executor = co_await asio::this_coro::executor;
    Child& child = std::get<Child>(spawned);
    const std::chrono::steady_clock::duration limit = wholeSeconds(timeout);
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        [&](auto handler) {
          std::make_shared<ChildRun<decltype(handler)>>(executor, std::move(child), limit,
                                                        outputCap, std::move(handler))
              ->start();
        },
        asio::use_awaitable);
  } catch (const std::exception& error) {
    co_return Result{-1, {}, error.what()};
  }
}

Shell::Result Shell::runBlocking(const std::string& program,
                                 const std::vector<std::string>& arguments, Limit timeout,
                                 std::size_t outputCap) {
  asio::io_context context;
  Result result;
  asio::co_spawn(
      context, run(program, arguments, timeout, outputCap),
      [&result](std::exception_ptr error, Result finished) {
        result = error ? Result{-1, {}, "The program could not be run."} : std::move(finished);
      });
  context.run();
  return result;
}

}  // namespace zulmo
