#pragma once
// A program started in the background for one test, ended (SIGKILL) and reaped at the end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zulmo::test {

class SpawnedProcess {
 public:
  // Starts `program` (searched on PATH when it has no slash) with `arguments`; its output goes to
  // /dev/null, or to output() with `pipeOutput`; its errors to `errors` when given, else
  // /dev/null. pid() is -1 when it could not be started.
  SpawnedProcess(const std::string& program, const std::vector<std::string>& arguments,
                 bool pipeOutput = false, const std::string& errors = "/dev/null") {
    int out[2] = {-1, -1};
    if (pipeOutput && ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipeOutput) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipeOutput) {
      ::close(out[1]);
      output_ = out[0];
    }
  }
  ~SpawnedProcess() {
    stop();
    if (output_ >= 0) ::close(output_);
  }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the program's standard output, or -1.
  int output() const { return output_; }

  // True while the program has not exited (it is reaped once it has).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // SIGTERM, so that the program can clean up (an X server removes its lock and socket), then
  // SIGKILL when it is still there after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace zulmo::test
