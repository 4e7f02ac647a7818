/*
 * Gathers the .ics files that tests write and checks them all in one run when the test program
 * ends. validateWrittenFiles hands each root to one lazily registered gtest environment. Its add
 * copies every .ics file under that root into a private temp folder, under a mutex, naming each
 * copy after the running test and a counter. At teardown it runs the validator script over all the
 * copies with the first python3 that has the icalendar module, expects status 0, and deletes the
 * folder.
 */
#include "tests/mcpkit/integrations/reminders/ics_validator.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/platform/shell.h"
#include "tests/mcpkit/integrations/reminders/reminders_test_support.h"

namespace zulmo::test {
namespace {

namespace fs = std::filesystem;

// The validator's exit status when its python3 lacks the icalendar module.
constexpr int kNoIcalendarModule = 3;

// Debian's python3 first: one earlier on PATH, such as pyenv's, lacks Debian's modules.
std::vector<std::string> pythons() {
  std::vector<std::string> candidates;
  std::error_code error;
  if (fs::exists("/usr/bin/python3", error)) candidates.emplace_back("/usr/bin/python3");
  if (auto onPath = findProgram("python3")) candidates.push_back(*onPath);
  return candidates;
}

class Collected : public ::testing::Environment {
 public:
  void add(const fs::path& root) {
    std::error_code error;
    if (!fs::is_directory(root, error)) return;
    std::lock_guard lock(mutex_);
    // Outside a running test there is no test info, so copies get the prefix "test".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".ics") continue;
      // The folder is made only when the first .ics file turns up; the process id and a clock tick
      // keep apart the folders of test programs running side by side.
      if (folder_.empty()) {
        folder_ = fs::temp_directory_path() /
                  ("zulmo-ics-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
      }
      // The counter keeps names unique when one test sets aside two files of the same name, e.g.
      // Suite.Case-0-a.ics and Suite.Case-1-a.ics.
      const fs::path copy = folder_ / (test + "-" + std::to_string(count_++) + "-" +
                                       entry.path().filename().string());
      fs::copy_file(entry.path(), copy, error);
      if (!error) files_.push_back(copy.string());
    }
  }

  void TearDown() override {
    if (files_.empty()) return;
    std::vector<std::string> arguments{ZULMO_ICS_VALIDATOR};
    arguments.insert(arguments.end(), files_.begin(), files_.end());
    bool checked = false;
    for (const auto& python : pythons()) {
      const auto result = Shell::runBlocking(python, arguments, std::chrono::seconds(120));
      // Status 3 moves on to the next interpreter; any other status, zero or not, counts as a
      // check done and ends the search.
      if (result.status == kNoIcalendarModule) continue;
      EXPECT_EQ(result.status, 0) << "reminder files a CalDAV server would refuse:\n"
                                  << result.out << result.err;
      checked = true;
      break;
    }
    // Without a usable interpreter the run only prints a note and does not fail.
    if (!checked) {
      std::cerr << "note: the reminder files were not checked: no python3 with the icalendar "
                   "module (Debian's python3-icalendar)\n";
    }
    std::error_code error;
    fs::remove_all(folder_, error);
  }

 private:
  std::mutex mutex_;
  fs::path folder_;
  std::vector<std::string> files_;
  int count_ = 0;
};

// The static is set on the first call alone, so the environment is registered once, and only by
// programs that call validateWrittenFiles.
Collected* collected() {
  // gtest owns and deletes the environment once the tests have run.
  static Collected* environment =
      static_cast<Collected*>(::testing::AddGlobalTestEnvironment(new Collected));
  return environment;
}

}  // namespace

void validateWrittenFiles(const fs::path& root) { collected()->add(root); }

}  // namespace zulmo::test
