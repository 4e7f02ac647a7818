#pragma once
// Shell: runs a program with a time limit and captures what it writes.
//
// The program is started directly from its path with posix_spawn (no shell interprets the
// arguments). Standard output and standard error each go to their own pipe and are read together,
// so a program that fills one pipe while the other is still open never stalls. Standard input is
// inherited. The child receives only descriptors 0, 1 and 2: everything else is closed before the
// program starts (Zulmo opens its own descriptors close-on-exec as well).
//
// At the limit the program is sent SIGTERM, once; the run still reads both pipes to their end and
// waits for the program, so it returns once the program has exited and its pipes are closed.
// Safe to call from many tasks at once: each run owns its process and pipes.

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
    // Both decoded as UTF-8 with invalid bytes replaced.
    std::string out;
    // The start failure's description when status is -1.
    std::string err;

    // The text to show a user: err when status is not 0, otherwise out, trimmed of white space and
    // line breaks; when that is empty, out trimmed the same way.
    std::string message() const;
  };

  using Limit = std::chrono::duration<double>;

  // Runs `program` (an absolute path) with `arguments` on the blocking pool; the caller's executor
  // is never blocked. Never throws.
  static Task<Result> run(std::string program, std::vector<std::string> arguments, Limit timeout);
  // The same run on the calling thread.
  static Result runBlocking(const std::string& program, const std::vector<std::string>& arguments,
                            Limit timeout);

  // The limit that is applied: whole seconds, the fraction dropped (2.9 s gives 2 s); negative or
  // not a number gives 0.
  static std::chrono::seconds wholeSeconds(Limit timeout);
};

}  // namespace zulmo
