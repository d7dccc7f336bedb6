/*
 * Checks notification streams against a headless accessibility tree: payload content and order,
 * the undoing of a failed registration, and the release of the observer. The fixture installs a
 * fake permission provider and tree as the current backends. Tests subscribe with notifications,
 * post on the tree, let the main actor run through deliver and read the payloads back with take.
 * Cleanup is measured by liveObservers, and where a release goes through the main loop the tests
 * wait for it with runMainUntil.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElementNotifications.hpp"

#include <gtest/gtest.h>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::AXUIElement {
namespace TOVEL_UNITY_ID {

using platform::CFTypeRef;
using platform::testing::runMainUntil;
using platform::testing::runOnMainActor;

constexpr ProcessID kProcess = 777;

class AXUIElementNotificationsTest : public ::testing::Test {
 protected:
  // Trust and both backends are in place before the tree hands out elements. The window shares the
  // process of app, and the first test relies on that: it subscribes on app and expects posts made
  // on window.
  AXUIElementNotificationsTest() {
    permissions->setTrusted(true);
    platform::PermissionProvider::install(permissions);
    platform::AccessibilityBackend::install(tree);
    app = tree->addApplication(kProcess);
    window = tree->addElement(kProcess);
  }
  // Queued main-actor work runs while the fakes are still installed; only then are they taken out,
  // so late cleanup still finds the tree it belongs to.
  ~AXUIElementNotificationsTest() override {
    platform::testing::drainMainActor();
    platform::AccessibilityBackend::install(nullptr);
    platform::PermissionProvider::install(nullptr);
  }

  /// Lets the main run loop deliver what was posted.
  static void deliver() { platform::testing::drainMainActor(); }

  // Reads up to count payloads on the main actor. The loop stops early only when the stream ends,
  // so callers assert the size before they index into the result.
  template <class P>
  static std::vector<P> take(const platform::AsyncStream<P>& stream, std::size_t count) {
    auto iterator = stream.makeAsyncIterator();
    return runOnMainActor([iterator, count]() -> platform::Async<std::vector<P>> {
      std::vector<P> taken;
      while (taken.size() < count) {
        std::optional<P> next = co_await iterator.next();
        if (!next) break;
        taken.push_back(std::move(*next));
      }
      co_return taken;
    });
  }

  // Gives the kind of the Error that operation throws. When nothing is thrown, ADD_FAILURE has
  // already failed the test, so the returned systemFailure is just a filler.
  template <class F>
  static Error::Kind failure(F operation) {
    try {
      operation();
    } catch (const Error& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no error thrown";
    return Error::Kind::systemFailure;
  }

  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::HeadlessAccessibility> tree = std::make_shared<platform::HeadlessAccessibility>();
  Element app;
  Element window;
};

TEST_F(AXUIElementNotificationsTest, PayloadsArriveInOrderAndWaitForTheConsumer) {
  auto stream = notifications<SimplePayload>(app, {Notification::windowMoved, Notification::focusedElementChanged});
  tree->post(window, "AXWindowMoved");
  tree->post(app, "AXFocusedUIElementChanged");
  tree->post(window, "AXTitleChanged");  // not subscribed
  tree->post(window, "AXWindowMoved");
  deliver();
  // Every post was made before this first read, so the stream has to hold the payloads until a
  // consumer comes.
  auto payloads = take(stream, 3);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0].name, Notification::windowMoved);
  EXPECT_TRUE(platform::CFEqual(payloads[0].element, window));
  EXPECT_EQ(payloads[1].name.name, "AXFocusedUIElementChanged");
  EXPECT_TRUE(platform::CFEqual(payloads[1].element, app));
  EXPECT_EQ(payloads[2].name, Notification::windowMoved);
}

TEST_F(AXUIElementNotificationsTest, InfoPayloadsCarryADictionaryAlways) {
  auto stream = notifications<InfoPayload>(window, {Notification::announcementRequested});
  tree->post(window, "AXAnnouncementRequested",
             platform::CFDictionary::create({{"AXAnnouncementKey", platform::CFString::create("Saved")}}));
  // Posted without a dictionary: the payload must still carry an empty one, so that consumers can
  // dereference userInfo.
  tree->post(window, "AXAnnouncementRequested");
  deliver();
  auto payloads = take(stream, 2);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(platform::CFCopyDescription(payloads[0].userInfo->get("AXAnnouncementKey")), "Saved");
  ASSERT_TRUE(payloads[1].userInfo);
  EXPECT_TRUE(payloads[1].userInfo->empty());
}

TEST_F(AXUIElementNotificationsTest, AFailedRegistrationUndoesTheEarlierOnes) {
  // AXTitleChanged is missing from the set, so the second of the three names is refused after the
  // first was accepted.
  tree->setSupportedNotifications(window, std::set<std::string>{"AXWindowMoved", "AXWindowResized"});
  EXPECT_EQ(failure([&] {
              (void)notifications<SimplePayload>(
                  window, {Notification::windowMoved, Notification::titleChanged, Notification::windowResized});
            }),
            Error::Kind::unsupportedNotification);
  runMainUntil([&] { return tree->liveObservers() == 0; });
  // The first registration was undone: a new subscription to it succeeds.
  auto stream = notifications<SimplePayload>(window, {Notification::windowMoved});
  EXPECT_EQ(tree->liveObservers(), 1u);
}

TEST_F(AXUIElementNotificationsTest, AnElementWithoutProcessCreatesNoObserver) {
  tree->destroy(window);
  EXPECT_EQ(failure([&] { (void)notifications<SimplePayload>(window, {Notification::windowMoved}); }),
            Error::Kind::invalidUIElement);
  EXPECT_EQ(tree->liveObservers(), 0u);
  // A payload type of the test's own compiles as a template argument but is refused when the call
  // runs.
  struct OtherPayload {};
  EXPECT_EQ(failure([&] { (void)notifications<OtherPayload>(app, {Notification::windowMoved}); }),
            Error::Kind::notificationRegistrationFailed);
}

TEST_F(AXUIElementNotificationsTest, StoppingTheConsumerReleasesTheObserver) {
  std::optional<platform::AsyncStream<SimplePayload>> stream =
      notifications<SimplePayload>(app, std::vector<Notification>{});  // nothing subscribed: still scheduled
  EXPECT_EQ(tree->liveObservers(), 1u);
  stream.reset();
  runMainUntil([&] { return tree->liveObservers() == 0; });

  auto moved = notifications<SimplePayload>(app, {Notification::windowMoved});
  auto iterator = moved.makeAsyncIterator();
  platform::Task consumer(
      [iterator]() -> platform::Async<std::size_t> {
        std::size_t count = 0;
        for (;;) {
          std::optional<SimplePayload> next = co_await iterator.next();
          if (!next) break;
          ++count;
        }
        co_return count;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  deliver();
  // The stream object moved is still alive here, so the release awaited below has to come from the
  // cancelled reader. The deliver call before lets the consumer run up to its first wait; after
  // the cancel, next gives no value and the count stays 0.
  consumer.cancel();
  EXPECT_EQ(platform::MainRunLoop::waitFor(consumer), 0u);
  tree->post(window, "AXWindowMoved");
  runMainUntil([&] { return tree->liveObservers() == 0; });
}

}  // namespace
}  // namespace pelmora::AXUIElement
