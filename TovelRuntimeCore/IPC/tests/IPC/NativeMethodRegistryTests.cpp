/*
 * Tests how the registry looks up, runs and replaces native methods, and how its errors describe
 * themselves. Calls run on the main actor through one helper, which hands back the answer or lets
 * the failure through. A recording method keeps the parameters and window it was given, and a gate
 * can hold it suspended so that a test can change the registry in the middle of a call.
 */
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::runOnMainActor;

/// Records what it was called with and answers with its `answer`, after
/// waiting at `gate` when one is given.
struct RecordingMethod final : NativeMethod {
  RecordingMethod(std::string name, json::value answer, platform::testing::Gate* gate = nullptr)
      : methodName(std::move(name)), answer(std::move(answer)), gate(gate) {}
  std::string_view name() const override { return methodName; }
  platform::Async<json::value> execute(const json::object* params, platform::Window* window) override {
    platform::MainActor::assertIsolated();
    // Copied, since the caller only lends the object for the call; null records that no parameters
    // were passed.
    seenParams = params ? json::value(*params) : json::value();
    seenWindow = window;
    if (gate != nullptr) co_await gate->wait();
    co_return answer;
  }
  std::string methodName;
  json::value answer;
  // Not owned: the gate has to outlive every call that waits on it.
  platform::testing::Gate* gate;
  json::value seenParams;
  platform::Window* seenWindow = nullptr;
};

struct Failing final : NativeMethod {
  std::string_view name() const override { return "test.fail"; }
  platform::Async<json::value> execute(const json::object*, platform::Window*) override {
    throw std::out_of_range("index 7");
    // Never reached, but it makes the function a coroutine, so the throw happens inside the
    // coroutine body and not in a plain function call.
    co_return true;
  }
};

// Passes params and window on as bare pointers, so both must stay alive until the call has
// returned.
json::value call(NativeMethodRegistry& registry, std::string name, const json::object* params,
                 platform::Window* window = nullptr) {
  return runOnMainActor([&registry, name, params, window]() -> platform::Async<json::value> {
    auto running = registry.execute(name, params, window);
    co_return co_await std::move(running);
  });
}

TEST(NativeMethodError, DescriptionsArePrefixAndCarriedText) {
  struct Case {
    NativeMethodError error;
    std::string description;
    std::int64_t code;
  };
  // Each kind has its own prefix and code. With an empty text the prefix stays whole, including
  // the blank after its colon.
  const Case cases[] = {
      {NativeMethodError::unknownMethod("a.b"), "Unknown native method: a.b", 0},
      {NativeMethodError::invalidParams("id is required"), "Invalid parameters: id is required", 1},
      {NativeMethodError::executionFailed("Window not found: 3"), "Execution failed: Window not found: 3", 2},
      {NativeMethodError::unknownMethod(""), "Unknown native method: ", 0},
      {NativeMethodError::invalidParams(""), "Invalid parameters: ", 1},
      {NativeMethodError::executionFailed(""), "Execution failed: ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
    EXPECT_EQ(c.error.errorCode(), c.code);
    // The description must survive the conversion to a platform error, which adds the domain.
    const platform::Error bridged = platform::Error::fromException(c.error);
    EXPECT_EQ(bridged.domain(), "TovelRuntimeCore.NativeMethodError");
    EXPECT_EQ(bridged.localizedDescription(), c.description);
  }
}

TEST(NativeMethodRegistry, RunsTheMethodOfTheExactNameWithParamsAndWindow) {
  NativeMethodRegistry registry;
  auto echo = std::make_shared<RecordingMethod>("window.setSize", json::value("done"));
  registry.registerMethod(echo);
  registry.registerMethod(std::make_shared<Failing>());

  const json::object params{{"width", 300}, {"height", 200}};
  int stand = 0;
  auto* window = reinterpret_cast<platform::Window*>(&stand);  // only passed on, never used
  EXPECT_EQ(call(registry, "window.setSize", &params, window), json::value("done"));
  EXPECT_EQ(echo->seenParams, json::value(params));
  EXPECT_EQ(echo->seenWindow, window);
  // The same recorder is called again, so its earlier values must be overwritten: missing
  // parameters have to arrive as null and not as an empty object.
  EXPECT_EQ(call(registry, "window.setSize", nullptr), json::value("done"));
  EXPECT_TRUE(echo->seenParams.is_null());
  EXPECT_EQ(echo->seenWindow, nullptr);

  // Near misses of the registered name: other case, a trailing blank, an added prefix, nothing at
  // all and only the first part. A lookup that trimmed, folded case or matched by prefix would let
  // one through.
  for (const std::string name : {"Window.setSize", "window.setSize ", "native:window.setSize", "", "window"}) {
    SCOPED_TRACE("'" + name + "'");
    try {
      call(registry, name, &params);
      ADD_FAILURE() << "no error";
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.kind(), NativeMethodError::Kind::unknownMethod);
      EXPECT_EQ(error.localizedDescription(), "Unknown native method: " + name);
    }
  }
  // A method's own failure reaches the caller unchanged.
  EXPECT_THROW(call(registry, "test.fail", nullptr), std::out_of_range);
}

TEST(NativeMethodRegistry, TheLastRegistrationOfANameWinsAndARunningCallKeepsItsMethod) {
  NativeMethodRegistry registry;
  platform::testing::Gate gate;
  registry.registerMethod(std::make_shared<RecordingMethod>("test.slow", json::value(1), &gate));
  platform::Task<json::value> first(
      [&registry]() -> platform::Async<json::value> {
        auto running = registry.execute("test.slow", nullptr, nullptr);
        co_return co_await std::move(running);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // The first call must have reached its gate before the name is registered again; otherwise it
  // could look up the new method and answer 2.
  platform::testing::runMainUntil([&] { return gate.waiting() == 1; });

  // Replaced while the first call is suspended in the method it started.
  registry.registerMethod(std::make_shared<RecordingMethod>("test.slow", json::value(2)));
  // The new registration took the old entry's place instead of being added beside it.
  EXPECT_EQ(registry.methods.size(), 1u);
  // The new method has no gate, so it answers while the first call is still suspended.
  EXPECT_EQ(call(registry, "test.slow", nullptr), json::value(2));
  gate.open();
  // The answer 1 comes from the replaced method. Neither the registry nor this test holds it any
  // longer, so the running call itself has to keep it alive.
  EXPECT_EQ(platform::MainRunLoop::waitFor(first), json::value(1));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
