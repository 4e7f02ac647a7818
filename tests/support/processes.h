#pragma once
// What the tests of programs look at: whether a process, or any member of a process group, still
// runs. A zombie does not run (a container's first process may never reap what it inherits).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zulmo::test {

struct ProcessState {
  char state = 0;  // as in /proc/PID/stat; 0 when there is no such process
  pid_t group = 0;
};

inline ProcessState processState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  // The command name in parentheses may hold anything: read from after its end.
  const auto end = line.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream rest(line.substr(end + 1));
  ProcessState state;
  pid_t parent = 0;
  rest >> state.state >> parent >> state.group;
  return state;
}

inline bool isRunning(pid_t pid) {
  const char state = processState(pid).state;
  return state != 0 && state != 'Z' && state != 'X';
}

// Whether any process of group `group` runs.
inline bool groupIsRunning(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const ProcessState state = processState(pid);
    if (state.group == group && isRunning(pid)) return true;
  }
  return false;
}

// A process sent SIGKILL stops a moment later, once the kernel has delivered the signal (on a busy
// machine that moment can be long): true when it no longer runs, or when it still ran after ten
// seconds, false.
template <class StillRuns>
bool stopsRunning(StillRuns stillRuns) {
  for (int i = 0; i < 10000; ++i) {
    if (!stillRuns()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !stillRuns();
}
inline bool ends(pid_t pid) {
  return stopsRunning([pid] { return isRunning(pid); });
}
inline bool groupEnds(pid_t group) {
  return stopsRunning([group] { return groupIsRunning(group); });
}

}  // namespace zulmo::test
