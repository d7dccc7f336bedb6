/*
 * Checks the slot that holds a pointer to the installed implementation: what install() returns,
 * how current() and installed() differ when the slot is empty, and the message the process ends
 * with.
 */
#include <gtest/gtest.h>

#include "TovelRuntimeCore/Runtime/InstalledImplementation.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

struct Greeter {
  virtual ~Greeter() = default;
  virtual int id() const = 0;
};

struct NumberedGreeter final : Greeter {
  explicit NumberedGreeter(int number) : number(number) {}
  int id() const override { return number; }
  int number;
};

TEST(InstalledImplementation, InstallAnswersTheOneItReplaces) {
  InstalledImplementation<Greeter> slot("no greeter");
  NumberedGreeter first(1);
  NumberedGreeter second(2);
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_EQ(slot.install(&first), nullptr);
  EXPECT_EQ(&slot.installed(), &first);
  EXPECT_EQ(slot.install(&second), &first);
  EXPECT_EQ(slot.installed().id(), 2);
  // Installing null empties the slot and still hands back the pointer it held.
  EXPECT_EQ(slot.install(nullptr), &second);
  EXPECT_EQ(slot.current(), nullptr);
  // Putting the one before back, as a test does when it ends.
  EXPECT_EQ(slot.install(&first), nullptr);
  EXPECT_EQ(slot.current(), &first);
}

TEST(InstalledImplementationDeathTest, ReadingWithNoneInstalledEndsTheProcessWithItsMessage) {
  // The "threadsafe" style runs the test program anew for the dying child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // constinit makes the build fail if the slot ever needs code to run for its initialization.
  static constinit InstalledImplementation<Greeter> slot{"Nothing greets: the runtime was not assembled"};
  EXPECT_DEATH(slot.installed(), "Fatal error: Nothing greets: the runtime was not assembled");
  NumberedGreeter greeter(3);
  slot.install(&greeter);
  slot.install(nullptr);
  // A slot emptied again must fail like one never filled, and the message must name the file of
  // the caller.
  EXPECT_DEATH(slot.installed(), "InstalledImplementationTests.cpp:[0-9]+: Fatal error: Nothing greets");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
