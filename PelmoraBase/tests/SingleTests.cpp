/*
 * Pins down a slot that starts empty, takes its value once, and stops the process when it is read
 * before that or written a second time. The misuse cases are death tests: the statement runs in a
 * child process, so the objects here stay as they were and serve several checks in a row.
 */
#include <gtest/gtest.h>

#include <string>

#include "PelmoraBase/Tasks/AnyTask.hpp"
#include "PelmoraBase/Wrappers/Single.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

// An empty user type, so the message is also checked with a class name.
struct Job {};

TEST(SingleTest, IsSetOnceThroughTheProjectedValue) {
  Single<int> single;
  EXPECT_EQ(single.optionalValue(), std::nullopt);
  single.setProjectedValue(4);
  EXPECT_EQ(single.optionalValue(), 4);
  EXPECT_EQ(single.wrappedValue(), 4);
  EXPECT_EQ(single.projectedValue(), 4);
  EXPECT_EQ(Single<std::string>("x").wrappedValue(), "x");
}

TEST(SingleDeathTest, MisuseStopsWithTheTypeNameInTheMessage) {
  Single<Job> unset;
  EXPECT_DEATH((void)unset.wrappedValue(),
               "SingleTests\\.cpp:[0-9]+: Fatal error: Tried to accessed a Single<Job> variable which "
               "hasn't been set");
  EXPECT_DEATH((void)unset.projectedValue(), "Tried to accessed a Single<Job> variable");

  Single<int> set(1);
  EXPECT_DEATH(set.setProjectedValue(2),
               "SingleTests\\.cpp:[0-9]+: Fatal error: Tried to set a Single<Int32> variable which is "
               "alreday set");
  EXPECT_DEATH(set.modifyProjectedValue([](int& v) { ++v; }), "Tried to set a Single<Int32> variable");
  // Modifying an unset slot reports the missing value, as a read does.
  EXPECT_DEATH(unset.modifyProjectedValue([](Job&) {}), "Tried to accessed a Single<Job> variable");

  Single<AnyTask> task;
  EXPECT_DEATH((void)task.wrappedValue(),
               "Fatal error: Tried to accessed a Single<AnyTask> variable which hasn't been set");
}

}  // namespace
}  // namespace pelmora
