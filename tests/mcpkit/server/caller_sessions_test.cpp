/*
 * Tests CallerSessions against a clock that the test controls. open() hands out distinct ids that
 * map to caller names. name() resolves an id and also counts as use. Idle sessions lapse after
 * maxIdle, and a full table drops its least recently used session to make room for a new one.
 */
#include "mcpkit/server/caller_sessions.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

TEST(CallerSessions, NamesItsCallersUntilTheyAreIdleTooLongOrCrowdedOut) {
  TimePoint now{};
  // The lambda captures now by reference, so every later change to now moves the clock the
  // sessions read.
  CallerSessions sessions([&] { return now; });

  const std::string claude = sessions.open("Claude");
  const std::string cursor = sessions.open("Cursor");
  EXPECT_NE(claude, cursor);
  EXPECT_EQ(sessions.name(claude), "Claude");
  EXPECT_EQ(sessions.name(cursor), "Cursor");
  EXPECT_EQ(sessions.name(""), std::nullopt);
  EXPECT_EQ(sessions.name(claude + "0"), std::nullopt);

  // Use keeps a session; idleness ends it.
  now += CallerSessions::maxIdle - std::chrono::minutes(1);
  EXPECT_EQ(sessions.name(claude), "Claude");
  now += std::chrono::minutes(2);
  // By this point cursor has been idle for maxIdle plus one minute, while claude was looked up
  // only two minutes ago.
  EXPECT_EQ(sessions.name(cursor), std::nullopt);
  EXPECT_EQ(sessions.name(claude), "Claude");

  // A full table forgets the least recently used first: claude, used again, outlives "app 0".
  std::vector<std::string> ids;
  for (std::size_t i = 0; i + 1 < CallerSessions::maxSessions; ++i) {
    ids.push_back(sessions.open("app " + std::to_string(i)));
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(sessions.size(), CallerSessions::maxSessions);
  EXPECT_EQ(sessions.name(claude), "Claude");
  const std::string newest = sessions.open("newest");
  EXPECT_EQ(sessions.size(), CallerSessions::maxSessions);
  EXPECT_EQ(sessions.name(ids.front()), std::nullopt);
  EXPECT_EQ(sessions.name(ids[1]), "app 1");
  EXPECT_EQ(sessions.name(claude), "Claude");
  EXPECT_EQ(sessions.name(newest), "newest");
}

}  // namespace
}  // namespace zulmo
