/*
 * Checks the headless object runtime, the exchange of method implementations built on it, and the
 * guard that makes an operation run once. Tests install classes and methods by name, send messages
 * through a MessageReceiver and compare the answers. The installed runtime and the guards are
 * process-wide state, so the fixture sets a fresh runtime and rearms the guards before each test.
 * The corner-radius tests bring these pieces together: look up, exchange once, then see which
 * implementation answers.
 */
#include "Platform/Runtime/ObjectRuntime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"

namespace TOVEL_UNITY_ID {

using platform::HeadlessObjectRuntime;
using platform::MessageReceiver;
using platform::Method;
using platform::ObjectRuntime;
using platform::ObjectRuntimeError;
using platform::OnceGuard;

// Taking a double makes answer(10) hold 10.0. An any holding the int 10 would make the tests'
// any_cast<double> throw.
std::any answer(double value) {
  return std::any(value);
}

/// Each test starts with a fresh headless runtime and rearmed guards.
class ObjectRuntimeTest : public ::testing::Test {
 protected:
  ObjectRuntimeTest() : runtime_(std::make_shared<HeadlessObjectRuntime>()) {
    ObjectRuntime::install(runtime_);
    platform::rearmOnceGuardsForTesting();
  }
  // Uninstalls the runtime, so its classes and methods do not reach a later test through
  // ObjectRuntime::shared().
  ~ObjectRuntimeTest() override { ObjectRuntime::install(nullptr); }

  std::shared_ptr<HeadlessObjectRuntime> runtime_;
};

TEST_F(ObjectRuntimeTest, HeadlessRuntimeKnowsOnlyThePublicClasses) {
  auto shared = ObjectRuntime::shared();
  for (const char* name : {"NSObject", "NSResponder", "NSView", "NSWindow"}) {
    EXPECT_NE(shared->classNamed(name), nullptr) << name;
  }
  EXPECT_EQ(shared->classNamed("NSObject")->superclass(), nullptr);
  EXPECT_EQ(shared->classNamed("NSView")->superclass()->name(), "NSResponder");
  EXPECT_EQ(shared->classNamed("NSWindow")->superclass()->superclass()->name(), "NSObject");

  for (const char* name : {"NSThemeFrame", "NSPopoverFrame", "WKWindowVisibilityObserver"}) {
    EXPECT_EQ(shared->classNamed(name), nullptr) << name;
  }
  EXPECT_EQ(shared->classNamed("NSView")->instanceMethod("pelmora_NSThemeFrame_cornerRadius"), nullptr);
  // A receiver pairs a class with any object; here the object is empty, as only the class matters
  // for finding methods.
  MessageReceiver window{shared->classNamed("NSWindow"), {}};
  EXPECT_FALSE(window.respondsToSelector("_setSharesParentFirstResponder:"));
  EXPECT_FALSE(window.methodForSelector("_setSharesParentFirstResponder:"));
  EXPECT_FALSE(shared->capabilityNamed("CGSMainConnectionID").has_value());

  // A fresh headless runtime comes back when none is installed.
  ObjectRuntime::install(nullptr);
  // `runtime_` still owns the old runtime, so the new one cannot happen to have the same address.
  EXPECT_NE(ObjectRuntime::shared(), shared);
  EXPECT_EQ(ObjectRuntime::shared()->classNamed("NSThemeFrame"), nullptr);
}

TEST_F(ObjectRuntimeTest, InstalledClassesAnswerTheirAndTheirAncestorsMethods) {
  auto titled = runtime_->installClass("NSTitledFrame", "NSView");
  auto frame = runtime_->installClass("NSThemeFrame", "NSTitledFrame");
  EXPECT_EQ(runtime_->classNamed("NSThemeFrame"), frame);
  // The first definition of a name in a class wins: the second call returns false, and the answer
  // below stays 10, not 1.
  EXPECT_TRUE(titled->addMethod("_cornerRadius", [](const MessageReceiver&, std::vector<std::any>) { return answer(10); }));
  EXPECT_FALSE(titled->addMethod("_cornerRadius", [](const MessageReceiver&, std::vector<std::any>) { return answer(1); }));

  // An inherited method counts, and is the ancestor's own.
  EXPECT_EQ(frame->instanceMethod("_cornerRadius"), titled->instanceMethod("_cornerRadius"));
  MessageReceiver view{frame, {}};
  EXPECT_EQ(std::any_cast<double>(view.perform("_cornerRadius")), 10.0);

  // The subclass's own method comes first.
  EXPECT_TRUE(frame->addMethod("_cornerRadius", [](const MessageReceiver&, std::vector<std::any>) { return answer(4); }));
  EXPECT_EQ(std::any_cast<double>(view.perform("_cornerRadius")), 4.0);

  // Removes only the class's own method. The second call finds none and returns false, although
  // the inherited one still answers 10.
  EXPECT_TRUE(runtime_->uninstallMethod("NSThemeFrame", "_cornerRadius"));
  EXPECT_FALSE(runtime_->uninstallMethod("NSThemeFrame", "_cornerRadius"));
  EXPECT_EQ(std::any_cast<double>(view.perform("_cornerRadius")), 10.0);
  EXPECT_TRUE(runtime_->uninstallMethod("NSTitledFrame", "_cornerRadius"));
  // With the ancestor's method gone too, nothing is left on the chain, and performing the selector
  // throws.
  EXPECT_FALSE(view.respondsToSelector("_cornerRadius"));
  EXPECT_THROW(view.perform("_cornerRadius"), ObjectRuntimeError);

  runtime_->uninstallClass("NSThemeFrame");
  EXPECT_EQ(runtime_->classNamed("NSThemeFrame"), nullptr);

  // Refused in turn: a name already taken, an unknown superclass, an empty name, a null
  // implementation and a message to a null class.
  EXPECT_THROW(runtime_->installClass("NSTitledFrame", "NSView"), ObjectRuntimeError);
  EXPECT_THROW(runtime_->installClass("NSPopoverFrame", "NSNoSuchView"), ObjectRuntimeError);
  EXPECT_THROW(runtime_->installClass("", "NSView"), ObjectRuntimeError);
  EXPECT_THROW(titled->addMethod("_updateButtons", nullptr), ObjectRuntimeError);
  EXPECT_THROW((MessageReceiver{nullptr, {}}.perform("anything")), ObjectRuntimeError);
}

/// A window as a frame view's replacement method sees it.
struct FakeWindow {
  // Empty means the window sets no radius of its own and the platform's applies.
  std::optional<double> cornerRadius;
};

/// The corner-radius exchange as the toolkit makes it: once per process,
/// skipped with a reason when a piece is missing.
struct CornerRadiusExchange {
  // Shared by all tests in the process; it runs again only after rearmOnceGuardsForTesting().
  static inline OnceGuard guard;
  // Rearming the guard does not empty this list, so tests that compare it clear it first.
  static inline std::vector<std::string> skipped;

  // Returns the result of the one run, also to later callers. The lookups stop at the first absent
  // piece, so one run records at most one reason, and nothing is exchanged unless both methods
  // were found.
  static bool install() {
    return guard.callOnce([] {
      auto runtime = ObjectRuntime::shared();
      auto frame = runtime->classNamed("NSThemeFrame");
      if (!frame) return skip("Cannot find NSThemeFrame class");
      auto original = frame->instanceMethod("_cornerRadius");
      if (!original) return skip("Cannot find selector method on NSThemeFrame");
      auto replacement = runtime->classNamed("NSView")->instanceMethod("pelmora_NSThemeFrame_cornerRadius");
      if (!replacement) return skip("Cannot find pelmora_NSThemeFrame_cornerRadius method on NSView");
      // From here "_cornerRadius" on the frame class runs the replacement, and the "pelmora_" name
      // on NSView runs the platform's implementation.
      Method::exchangeImplementations(*original, *replacement);
      return true;
    });
  }
  // Returns false so that a lookup can record its reason and end the operation in one statement.
  static bool skip(std::string reason) {
    skipped.push_back(std::move(reason));
    return false;
  }
  /// The replacement: the window's radius, else the platform's.
  static std::any replacement(const MessageReceiver& self, std::vector<std::any>) {
    // The object must hold exactly a shared_ptr<FakeWindow>, or the cast throws. A null pointer of
    // that type is accepted and treated as a window without a radius.
    const auto& window = std::any_cast<const std::shared_ptr<FakeWindow>&>(self.object);
    if (window && window->cornerRadius) return *window->cornerRadius;
    // No recursion after the exchange, since this name then leads to the platform's
    // implementation. Before it, the name still means this function, and the call would never end.
    return self.perform("pelmora_NSThemeFrame_cornerRadius");
  }
};

TEST_F(ObjectRuntimeTest, ExchangeRunsOnceAndTheReplacementReachesTheOriginal) {
  CornerRadiusExchange::skipped.clear();
  auto frame = runtime_->installClass("NSThemeFrame", "NSView");
  frame->addMethod("_cornerRadius", [](const MessageReceiver&, std::vector<std::any>) { return answer(10); });
  runtime_->classNamed("NSView")->addMethod("pelmora_NSThemeFrame_cornerRadius", CornerRadiusExchange::replacement);

  EXPECT_TRUE(CornerRadiusExchange::install());
  // The guard returns the stored true without running the exchange again.
  EXPECT_TRUE(CornerRadiusExchange::install());  // a second exchange would undo the first
  EXPECT_EQ(CornerRadiusExchange::guard.outcome(), true);

  auto rounded = std::make_shared<FakeWindow>(FakeWindow{6.0});
  auto plain = std::make_shared<FakeWindow>();
  // A set radius of 6 wins; a window without one and a null window both fall through to the
  // platform's 10.
  EXPECT_EQ(std::any_cast<double>(MessageReceiver{frame, rounded}.perform("_cornerRadius")), 6.0);
  EXPECT_EQ(std::any_cast<double>(MessageReceiver{frame, plain}.perform("_cornerRadius")), 10.0);
  EXPECT_EQ(std::any_cast<double>(MessageReceiver{frame, std::shared_ptr<FakeWindow>()}.perform("_cornerRadius")), 10.0);
  EXPECT_TRUE(CornerRadiusExchange::skipped.empty());

  // Without the guard the second exchange puts the platform's method back.
  platform::rearmOnceGuardsForTesting();
  // The exchange runs a second time and swaps the implementations back, so even the window with
  // radius 6 now answers 10.
  EXPECT_TRUE(CornerRadiusExchange::install());
  EXPECT_EQ(std::any_cast<double>(MessageReceiver{frame, rounded}.perform("_cornerRadius")), 10.0);
}

// Adds one piece at a time and rearms the guard in between, so each run gets one step further and
// stops for a different reason.
TEST_F(ObjectRuntimeTest, EveryMissingPieceSkipsTheExchangeForGood) {
  CornerRadiusExchange::skipped.clear();
  EXPECT_FALSE(CornerRadiusExchange::install());

  platform::rearmOnceGuardsForTesting();
  auto frame = runtime_->installClass("NSThemeFrame", "NSView");
  EXPECT_FALSE(CornerRadiusExchange::install());

  platform::rearmOnceGuardsForTesting();
  frame->addMethod("_cornerRadius", [](const MessageReceiver&, std::vector<std::any>) { return answer(10); });
  EXPECT_FALSE(CornerRadiusExchange::install());

  // Once tried, never tried again, even when the pieces appear.
  runtime_->classNamed("NSView")->addMethod("pelmora_NSThemeFrame_cornerRadius", CornerRadiusExchange::replacement);
  // The guard was not rearmed this time, so the stored false comes back although class and both
  // methods now exist.
  EXPECT_FALSE(CornerRadiusExchange::install());
  EXPECT_EQ(CornerRadiusExchange::guard.outcome(), false);

  const std::vector<std::string> expected = {"Cannot find NSThemeFrame class",
                                             "Cannot find selector method on NSThemeFrame",
                                             "Cannot find pelmora_NSThemeFrame_cornerRadius method on NSView"};
  // Four calls but three reasons, because the last call did not run the operation.
  EXPECT_EQ(CornerRadiusExchange::skipped, expected);
  // Nothing was exchanged, so the frame answers with the platform's 10 and ignores the window's 6.
  EXPECT_EQ(std::any_cast<double>(MessageReceiver{frame, std::make_shared<FakeWindow>(FakeWindow{6.0})}.perform(
                "_cornerRadius")),
            10.0);
}

TEST_F(ObjectRuntimeTest, PrivateWindowSetterIsCalledThroughItsImplementation) {
  auto windowClass = runtime_->classNamed("NSWindow");
  std::vector<bool> received;
  // The implementation gets the receiver and the arguments as `any` values, and must cast each to
  // the exact type the caller put in.
  windowClass->addMethod("_setSharesParentFirstResponder:",
                         [&received](const MessageReceiver& self, std::vector<std::any> arguments) {
                           EXPECT_EQ(std::any_cast<int>(self.object), 42);
                           received.push_back(std::any_cast<bool>(arguments.at(0)));
                           return std::any();
                         });
  MessageReceiver window{windowClass, 42};
  ASSERT_TRUE(window.respondsToSelector("_setSharesParentFirstResponder:"));
  // Fetches the implementation as a callable, which takes the receiver explicitly when called.
  auto implementation = window.methodForSelector("_setSharesParentFirstResponder:");
  ASSERT_TRUE(implementation);
  implementation(window, {true});
  // One entry shows that looking the method up did not call it.
  EXPECT_EQ(received, std::vector<bool>{true});
  EXPECT_FALSE(window.respondsToSelector("_setForceMainAppearance:"));
}

TEST_F(ObjectRuntimeTest, CapabilitiesByNameAndType) {
  using Connection = std::function<int()>;
  EXPECT_EQ(ObjectRuntime::shared()->capability<Connection>("CGSMainConnectionID"), std::nullopt);
  // Wrapped in Connection because the lookup names that type; the bare lambda has a type of its
  // own.
  runtime_->installCapability("CGSMainConnectionID", Connection([] { return 7; }));
  auto connection = ObjectRuntime::shared()->capability<Connection>("CGSMainConnectionID");
  ASSERT_TRUE(connection);
  EXPECT_EQ((*connection)(), 7);
  // A capability asked for under a different type counts as absent and does not throw.
  EXPECT_EQ(ObjectRuntime::shared()->capability<int>("CGSMainConnectionID"), std::nullopt);  // another type
  runtime_->uninstallCapability("CGSMainConnectionID");
  EXPECT_FALSE(ObjectRuntime::shared()->capabilityNamed("CGSMainConnectionID").has_value());
}

// Holds the first run open with a promise while other threads call the same guard. None of them
// may return before that run has finished, and all must get its result.
TEST(OnceGuardTest, ConcurrentCallersWaitForTheOneRun) {
  OnceGuard guard;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;

  std::thread first([&] {
    EXPECT_TRUE(guard.callOnce([&] {
      // Signals that the operation is under way, then blocks until the test releases it.
      started.set_value();
      released.wait();
      ++runs;
      finished = true;
      return true;
    }));
  });
  // Without this wait the outcome could be empty merely because the first thread had not begun.
  started.get_future().wait();
  EXPECT_EQ(guard.outcome(), std::nullopt);

  std::vector<std::thread> others;
  std::atomic<int> sawUnfinished{0};
  for (int i = 0; i < 4; ++i) {
    others.emplace_back([&] {
      bool result = guard.callOnce([&] {
        // A second run would betray itself twice: by raising `runs` to 2 and by returning false
        // instead of the first run's true.
        ++runs;
        return false;
      });
      // Counts a caller that came back before the run ended or with another result than its own.
      if (!finished || !result) ++sawUnfinished;
    });
  }
  // Released only after the other threads were started, which gives them the chance to arrive
  // while the operation is still running.
  release.set_value();
  first.join();
  for (auto& thread : others) thread.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sawUnfinished, 0);
  EXPECT_EQ(guard.outcome(), true);
}

// An exception reaches the caller and leaves the guard unused, so the next operation runs and its
// false is stored. The last one is not run, and the stored false is returned.
TEST(OnceGuardTest, ThrowingOperationHasNotRun) {
  OnceGuard guard;
  // The return type is spelled out because a lambda that only throws would otherwise return void.
  EXPECT_THROW(guard.callOnce([]() -> bool { throw std::runtime_error("not now"); }), std::runtime_error);
  EXPECT_EQ(guard.outcome(), std::nullopt);
  EXPECT_FALSE(guard.callOnce([] { return false; }));
  EXPECT_TRUE(guard.callOnce([]() -> bool { throw std::runtime_error("never runs"); }) == false);
}

// The inner call comes while the outer run is unfinished, so waiting for that run would never end.
// The process must stop with a message instead.
TEST(OnceGuardDeathTest, CallingItsOwnGuardStopsTheProcess) {
  // Runs the death test in a freshly started copy of the test program, which does not depend on
  // the threads of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OnceGuard guard;
        guard.callOnce([&guard] { return guard.callOnce([] { return true; }); });
      },
      "called its own guard");
}

}  // namespace
