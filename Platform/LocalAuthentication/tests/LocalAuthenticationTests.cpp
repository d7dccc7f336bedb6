/*
 * Drives the scriptable authenticator through contexts and checks the replies it sends back. The
 * fixture installs a fresh authenticator for each test and afterwards restores the default one.
 * Replies arrive on another thread, so they are collected under a mutex as short texts, and a test
 * waits for the expected number before comparing them.
 */
#include "Platform/LocalAuthentication/LocalAuthentication.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::HeadlessLocalAuthenticator;
using platform::LAContext;
using platform::LAError;
using platform::LAPolicy;
using platform::LocalAuthenticator;

constexpr LAPolicy biometrics = LAPolicy::deviceOwnerAuthenticationWithBiometrics;

/// The replies heard, as "ok" or "failed <code> <description>", and the
/// threads they came on.
struct Replies {
  // The callback keeps a pointer to this object, so the object must outlive every reply it is
  // handed out for; the tests wait for all of them before it goes out of scope.
  LocalAuthenticator::Reply reply() {
    return [this](bool success, std::optional<platform::Error> error) {
      std::lock_guard lock(mutex);
      // Code -7 with the description "No fingers." is recorded as "failed -7 No fingers."; a
      // failure without an error becomes "failed without error".
      heard.push_back(success ? "ok"
                              : "failed " + (error ? std::to_string(error->code()) + " " + error->localizedDescription()
                                                   : std::string("without error")));
      threads.push_back(std::this_thread::get_id());
    };
  }
  // Returns everything heard so far, which may be more than `count`. The condition takes and
  // releases the lock on each check, so the lock is taken again for the copy.
  std::vector<std::string> wait(std::size_t count) {
    platform::testing::runMainUntil([&] {
      std::lock_guard lock(mutex);
      return heard.size() >= count;
    });
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<std::string> heard;
  std::vector<std::thread::id> threads;
};

class LocalAuthenticationTest : public ::testing::Test {
 protected:
  // The member's default initializer runs before this body, so the pointer is already set when
  // installed.
  LocalAuthenticationTest() { LocalAuthenticator::install(authenticator); }
  ~LocalAuthenticationTest() override { LocalAuthenticator::install(nullptr); }

  std::shared_ptr<HeadlessLocalAuthenticator> authenticator = std::make_shared<HeadlessLocalAuthenticator>();
};

TEST_F(LocalAuthenticationTest, UnavailableUntilToldOtherwiseAndNoPromptIsShownMeanwhile) {
  LAContext context;
  // Starts out holding an error, to show that a refusal without a reason empties it.
  std::optional<platform::Error> why = platform::Error::posix(1);
  EXPECT_FALSE(context.canEvaluatePolicy(biometrics, &why));
  EXPECT_FALSE(why.has_value());

  authenticator->setAvailability(false, platform::localAuthenticationError(LAError::biometryNotEnrolled, "No fingers."));
  EXPECT_FALSE(context.canEvaluatePolicy(biometrics, &why));
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->domain(), platform::LAErrorDomain);
  EXPECT_EQ(why->code(), -7);

  Replies replies;
  context.evaluatePolicy(biometrics, "unlock", replies.reply());
  EXPECT_EQ(replies.wait(1), (std::vector<std::string>{"failed -7 No fingers."}));
  EXPECT_TRUE(authenticator->prompts().empty());

  // The default authenticator is as unavailable.
  LocalAuthenticator::install(nullptr);
  // Needs a new context, because the one above still holds the fixture's authenticator.
  EXPECT_FALSE(LAContext().canEvaluatePolicy(biometrics));
}

TEST_F(LocalAuthenticationTest, EachPromptWaitsForItsAnswerWhichComesOffTheCallersThread) {
  authenticator->setAvailability(true);
  LAContext context;
  EXPECT_TRUE(context.canEvaluatePolicy(biometrics));
  Replies replies;
  // Three of these prompts are answered below; "fourth" stays open for the cancellation at the
  // end.
  for (const char* reason : {"first", "second", "third", "fourth"}) context.evaluatePolicy(biometrics, reason, replies.reply());
  EXPECT_EQ(authenticator->prompts(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(authenticator->openPrompts(), 4u);

  EXPECT_TRUE(authenticator->succeed());
  EXPECT_TRUE(authenticator->fail(std::nullopt));
  EXPECT_TRUE(authenticator->cancel());
  // The order is fixed because prompts are answered oldest first and the replies run on one serial
  // queue.
  EXPECT_EQ(replies.wait(3), (std::vector<std::string>{"ok", "failed without error",
                                                       "failed -2 Authentication was cancelled by the user."}));
  // Read without the lock: all three queued replies have been heard, and the fourth prompt has no
  // answer yet, so nothing is writing.
  EXPECT_NE(replies.threads[0], std::this_thread::get_id());

  // An authenticator that goes away cancels what is still open.
  const std::weak_ptr<HeadlessLocalAuthenticator> gone = authenticator;
  // The authenticator has three owners: the installed slot, the fixture and the context. All must
  // let go before its destructor runs, hence the reset and the replacement context, which takes
  // the fresh default one.
  LocalAuthenticator::install(nullptr);
  authenticator.reset();
  context = LAContext();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(replies.wait(4).back(), "failed -4 Authentication was cancelled by the system.");
}

}  // namespace TOVEL_UNITY_ID
