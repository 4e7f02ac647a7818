#pragma once
// Shell: runs a program with a time limit and captures what it writes.
//
// The program is started directly from its path with posix_spawn (no shell interprets the
// arguments), in a process group of its own. Standard output and standard error each go to their
// own pipe and are read together, so a program that fills one pipe while the other is still open
// never stalls. Standard input is inherited. The child receives only descriptors 0, 1 and 2:
// everything else is closed before the program starts (Zulmo opens its own descriptors
// close-on-exec as well).
//
// No thread waits for the program: the pipes and a process descriptor are watched on the calling
// coroutine's executor and the limit is a timer, so any number of slow programs leave every thread
// free. At the limit the program's whole group is sent SIGTERM, once; the run still reads both
// pipes to their end and waits for the program, so it returns once the program has exited and its
// pipes are closed. A group that still runs or holds the pipes 2 s after SIGTERM (a member that
// ignores it, a grandchild that keeps the pipes) gets SIGKILL; pipes still open 1 s after that are
// held by a process that left the group and are given up with the output read so far. A program
// that exits before its limit leaves what it started alone, unless that still holds the pipes at
// the limit.
//
// A run whose coroutine is destroyed before it ends (its io_context is destroyed) kills the group
// and reaps the program. Safe to call from many tasks at once: each run owns its process and
// pipes.

#include <chrono>
#include <string>
#include <vector>

#include "mcpkit/core/task.h"

namespace zulmo {

class Shell {
 public:
  struct Result {
    // The exit code, the number of the signal that ended the program, or -1 when it never started.
    int status = 0;
    // Both decoded as UTF-8 with invalid bytes replaced, each cut at the output cap.
    std::string out;
    // The start failure's description when status is -1.
    std::string err;

    // The text to show a user: err when status is not 0, otherwise out, trimmed of white space and
    // line breaks; when that is empty, out trimmed the same way.
    std::string message() const;
  };

  using Limit = std::chrono::duration<double>;

  // The most kept of each stream. What a program writes beyond it is read and dropped (the program
  // runs on unhindered), and the kept text says where it was cut (cutToCap).
  static constexpr std::size_t kOutputCap = std::size_t{16} << 20;
  // `bytes` when they fit `cap`; else their first `cap` bytes (less a character the cut splits)
  // and a line "… (output cut at 16 MiB)".
  static std::string cutToCap(std::string bytes, std::size_t cap);

  // Runs `program` (an absolute path) with `arguments`; the caller's executor is never blocked
  // (starting the program is a vfork-and-exec). Never throws.
  static Task<Result> run(std::string program, std::vector<std::string> arguments, Limit timeout,
                          std::size_t outputCap = kOutputCap);
  // The same run on the calling thread (on an io_context of its own).
  static Result runBlocking(const std::string& program, const std::vector<std::string>& arguments,
                            Limit timeout, std::size_t outputCap = kOutputCap);

  // The limit that is applied: whole seconds, the fraction dropped (2.9 s gives 2 s); negative or
  // not a number gives 0.
  static std::chrono::seconds wholeSeconds(Limit timeout);
};

}  // namespace zulmo
