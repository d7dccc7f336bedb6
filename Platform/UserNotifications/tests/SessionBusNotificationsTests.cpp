/*
 * Checks the session bus backend end to end: a UserNotificationCenter talks over a private bus to
 * the recording service, and both ends are compared. What a test adds through the center is read
 * back from the service as Notify calls, and signals sent by the service are read back as the
 * delegate's responses. The fixture makes the center before any service exists, so a test that
 * needs one calls startServer() first. Center calls run on the main actor, and whatever arrives
 * later is awaited by running the main loop.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NotificationBusTesting.hpp"
#include "Platform/UserNotifications/SessionBusNotifications.hpp"
#include "Platform/UserNotifications/UserNotifications.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::PrivateBus;
using testing::RecordingNotificationServer;
using testing::runMainUntil;
using testing::runOnMainActor;
using Strings = std::vector<std::string>;

// Each entry changes the Notify call the first test expects: markup makes the body escaped,
// actions lets buttons through, and inline-reply gives the text action its special key.
const Strings allCapabilities = {"actions", "body", "body-markup", "inline-reply"};

// Flattens each response into one line, so that a test can compare order, action and text at once:
// the text "hello" typed for the notification "reply" becomes `reply reply "hello"`.
class ResponseRecorder final : public UserNotificationCenterDelegate {
 public:
  void willPresent(UserNotificationCenter&, const DeliveredUserNotification&,
                   std::function<void(UserNotificationPresentationOptions)> completionHandler) override {
    completionHandler(presentation);
  }
  void didReceive(UserNotificationCenter&, const UserNotificationResponse& response,
                  std::function<void()> completionHandler) override {
    std::string line = response.notification.request.identifier + " " + response.actionIdentifier;
    if (response.userText) line += " \"" + *response.userText + "\"";
    responses.push_back(line);
    completionHandler();
  }

  UserNotificationPresentationOptions presentation = UserNotificationPresentationOptions::banner |
                                                     UserNotificationPresentationOptions::list |
                                                     UserNotificationPresentationOptions::sound;
  Strings responses;
};

UserNotificationRequest request(std::string identifier) {
  UserNotificationRequest made;
  made.identifier = std::move(identifier);
  made.content.title = "Title";
  made.content.body = "Body";
  made.content.sound = UserNotificationSound::defaultSound();
  made.content.categoryIdentifier = "category";
  return made;
}

// Members are built in order of declaration: the bus must stand before the center, whose
// initializer asks for its address. Destruction runs the other way, so the center and the service
// are gone before the daemon stops.
class SessionBusNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    UserNotificationCategory category;
    category.identifier = "category";
    category.actions = {{"reply", "Reply", UserNotificationTextInput{"Send", "Say something"}},
                        {"action.0", "First", std::nullopt},
                        {"action.1", "Second", std::nullopt}};
    // With this option a dismissal reaches the delegate as a response of its own, which the signal
    // test relies on.
    category.options = UserNotificationCategoryOptions::customDismissAction;
    center->setNotificationCategories({category});
    center->setDelegate(recorder);
  }

  std::shared_ptr<UserNotificationCenter> makeCenter(std::string address) {
    SessionBusNotificationOptions options;
    options.busAddress = std::move(address);
    options.applicationName = "Tovel Tests";
    return UserNotificationCenter::make(makeSessionBusNotificationBackend(std::move(options)));
  }

  // Replaces a service that is already running, since emplace destroys the old one first.
  void startServer(Strings capabilities = allCapabilities) { server.emplace(bus.address(), std::move(capabilities)); }

  // Turns the outcome into a string, so one comparison covers success and the exact error text.
  // Only UserNotificationError is caught.
  std::string addFailure(UserNotificationRequest made) {
    return runOnMainActor([center = center, made]() -> Async<std::string> {
      try {
        co_await center->add(made);
      } catch (const UserNotificationError& error) {
        co_return std::string(error.what());
      }
      co_return std::string("added");
    });
  }
  void add(UserNotificationRequest made) { ASSERT_EQ(addFailure(std::move(made)), "added"); }

  Strings delivered() {
    return runOnMainActor([center = center]() -> Async<Strings> {
      Strings identifiers;
      auto list = co_await center->deliveredNotifications();
      for (const auto& notification : list) identifiers.push_back(notification.request.identifier);
      co_return identifiers;
    });
  }

  UserNotificationAuthorizationStatus status() {
    return runOnMainActor([center = center]() -> Async<UserNotificationAuthorizationStatus> {
      auto settings = co_await center->notificationSettings();
      co_return settings.authorizationStatus;
    });
  }

  /// Waits until the delegate has heard `count` responses in all.
  Strings waitForResponses(std::size_t count) {
    runMainUntil([&] { return recorder->responses.size() >= count; });
    return recorder->responses;
  }

  PrivateBus bus;
  std::optional<RecordingNotificationServer> server;
  std::shared_ptr<UserNotificationCenter> center = makeCenter(bus.address());
  std::shared_ptr<ResponseRecorder> recorder = std::make_shared<ResponseRecorder>();
};

TEST_F(SessionBusNotifications, ANotificationBecomesOneNotifyCallShapedByTheServicesCapabilities) {
  platform::testing::TemporaryDirectory folder;
  // The space in the name is there to show that the file URL is percent-encoded, as
  // "icon%201.png".
  const auto image = folder.path() / "icon 1.png";
  std::ofstream(image) << "png";

  struct Case {
    Strings capabilities;
    bool silent;
    std::string body;
    Strings actions;
  };
  // The first service offers everything, so "a < b & c" is escaped and the reply action travels
  // under the key "inline-reply". The second takes only plain bodies: the same text stays as it is
  // and no actions are sent. Both put the subtitle on a line before the body.
  const Case cases[] = {
      {allCapabilities, false, "Sub\na &lt; b &amp; c",
       {"default", "Open", "inline-reply", "Reply", "action.0", "First", "action.1", "Second"}},
      {{"body"}, true, "Sub\na < b & c", {}},
  };
  // One center meets both services in turn, so the second round also shows that the first one's
  // capabilities are not kept.
  for (const Case& step : cases) {
    startServer(step.capabilities);
    auto made = request("n");
    made.content.subtitle = "Sub";
    made.content.body = "a < b & c";
    made.content.sound = step.silent ? std::nullopt : std::optional(UserNotificationSound::named("bell"));
    made.content.attachments = {UserNotificationAttachment::make("icon", image, "public.png")};
    add(made);

    auto calls = server->notifications();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls.front();
    EXPECT_EQ(call.appName, "Tovel Tests");
    EXPECT_EQ(call.summary, "Title");
    EXPECT_EQ(call.body, step.body);
    EXPECT_EQ(call.actions, step.actions);
    // In the protocol -1 leaves the time on screen to the service.
    EXPECT_EQ(call.expireTimeout, -1);
    EXPECT_EQ(call.textHints.at("image-path"), "file://" + folder.path().string() + "/icon%201.png");
    EXPECT_EQ(call.flagHints.contains("suppress-sound"), step.silent);
    EXPECT_EQ(call.textHints.contains("sound-name"), !step.silent);
    if (!step.silent) {
      EXPECT_EQ(call.textHints.at("sound-name"), "bell");
      EXPECT_EQ(call.textHints.at("x-kde-reply-placeholder-text"), "Say something");
      EXPECT_EQ(call.textHints.at("x-kde-reply-submit-button-text"), "Send");
    }
    server.reset();
  }
}

TEST_F(SessionBusNotifications, ShowingAgainReplacesTheServicesNotification) {
  startServer();
  add(request("n"));
  add(request("other"));
  add(request("n"));
  auto calls = server->notifications();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].replacesId, 0u);
  // The two new notifications get ids 1 and 2, so the third call must name 1 as the one it
  // replaces. The replacement counts as delivered last, hence "other" before "n" below.
  EXPECT_EQ(calls[2].replacesId, calls[0].id);
  EXPECT_EQ(delivered(), (Strings{"other", "n"}));
}

TEST_F(SessionBusNotifications, SignalsOfTheServiceBecomeResponses) {
  startServer();
  for (const char* identifier : {"click", "button", "reply", "dismissed", "expired", "answered"}) add(request(identifier));
  auto ids = server->notifications();
  ASSERT_EQ(ids.size(), 6u);
  server->invokeAction(ids[0].id, "default");
  server->invokeAction(ids[1].id, "action.1");
  // The category has no such action, so this must add no response.
  server->invokeAction(ids[1].id, "not-offered");
  server->reply(ids[2].id, "hello");
  server->close(ids[3].id, 2);
  // Expiry gives no response and keeps the notification delivered, which is why an action on it
  // further down still counts.
  server->close(ids[4].id, 1);
  server->invokeAction(ids[5].id, "action.0");
  // The action before it has already answered this notification, so the dismissal ends its record
  // without a second response.
  server->close(ids[5].id, 2);
  // Another client cannot speak for the service, nor can ids it never gave.
  bus.emitFromStranger("ActionInvoked", ids[4].id, "default");
  server->invokeAction(999, "default");
  // Sent last by the service on purpose: its signals keep their order, so once this sixth response
  // is in, the service's ignored ones before it have been handled too.
  server->invokeAction(ids[4].id, "action.0");

  EXPECT_EQ(waitForResponses(6),
            (Strings{"click platform.notification.default", "button action.1", "reply reply \"hello\"",
                     "dismissed platform.notification.dismiss", "answered action.0", "expired action.0"}));
  EXPECT_EQ(delivered(), (Strings{"click", "button", "reply", "expired"}));
}

TEST_F(SessionBusNotifications, RemovingADeliveredNotificationClosesItAtTheServiceWithoutAResponse) {
  startServer();
  add(request("a"));
  add(request("b"));
  const auto ids = server->notifications();
  runOnMainActor([center = center]() -> Async<void> {
    center->removeDeliveredNotifications({"a"});
    co_return;
  });
  // The removal returns before the service has heard of it, so the call has to be awaited.
  runMainUntil([&] { return server->closeCalls().size() == 1; });
  EXPECT_EQ(server->closeCalls(), (std::vector<std::uint32_t>{ids[0].id}));
  // The service's close (reason 3) and later signals for the id are not ours.
  server->invokeAction(ids[0].id, "default");
  // Follows the signal for the removed "a" on the same connection. Had that one been accepted, its
  // response would stand before the one for "b".
  server->invokeAction(ids[1].id, "default");
  EXPECT_EQ(waitForResponses(1), (Strings{"b platform.notification.default"}));
  EXPECT_EQ(delivered(), (Strings{"b"}));
}

TEST_F(SessionBusNotifications, WithoutAServiceTheAppIsNotAuthorized) {
  EXPECT_EQ(status(), UserNotificationAuthorizationStatus::denied);
  EXPECT_EQ(addFailure(request("a")), "Notifications are not allowed for this application");

  // A bus that cannot be reached must give the same answer as a bus without a service, not an
  // error.
  center = makeCenter("unix:path=/nonexistent/bus");
  EXPECT_EQ(status(), UserNotificationAuthorizationStatus::denied);

  center = makeCenter(bus.address());
  // The center is made before the service starts, so its status has to come from the bus at the
  // time of asking.
  startServer();
  EXPECT_EQ(status(), UserNotificationAuthorizationStatus::authorized);
}

TEST_F(SessionBusNotifications, AServiceThatFailsOrVanishesFailsTheAdd) {
  startServer();
  server->failNextNotify("org.example.Error.Refused");
  EXPECT_EQ(addFailure(request("a")),
            "The notification service failed: org.example.Error.Refused: The service refused");

  server->holdNotify();
  // addFailure() would block here, because the held call gets no answer. A task leaves the test
  // free to end the service meanwhile.
  Task<std::string> adding(
      [center = center]() -> Async<std::string> {
        const auto made = request("b");
        try {
          co_await center->add(made);
        } catch (const UserNotificationError& error) {
          co_return std::string(error.what());
        }
        co_return std::string("added");
      },
      TaskOptions().withIsolation(MainActor::shared()));
  // The refused call was recorded as well, so the held one is the second.
  runMainUntil([&] { return server->notifications().size() == 2; });
  server.reset();
  const std::string failure = MainRunLoop::waitFor(adding);
  // Tests for a prefix only, since the wording after the error name is the bus's own. The daemon
  // sends NoReply when the called connection goes away with a call still open.
  EXPECT_EQ(failure.rfind("The notification service failed: org.freedesktop.DBus.Error.NoReply", 0), 0u) << failure;
  EXPECT_TRUE(delivered().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
