/*
 * Tests the center's own rules without a bus, on a headless backend that the tests steer and
 * inspect. A request goes from add() through the delegate's presentation choice to the backend's
 * show, and what the tests make the backend report comes back as responses or as the end of a
 * delivered record. Each test compares up to three views that may differ: what the center lists as
 * delivered, what the backend was asked to show, and what the delegate heard. Fixture builds these
 * three objects anew for each use, and work on the center runs on the main actor.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/UserNotifications/UserNotifications.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::runMainUntil;
using testing::runOnMainActor;
using Options = UserNotificationPresentationOptions;
using Reason = UserNotificationCloseReason;

/// Records the responses and answers `willPresent` with `presentation`.
class RecordingDelegate final : public UserNotificationCenterDelegate {
 public:
  // Notes the identifier even if the presentation chosen keeps the notification off the screen.
  void willPresent(UserNotificationCenter&, const DeliveredUserNotification& notification,
                   std::function<void(Options)> completionHandler) override {
    presented.push_back(notification.request.identifier);
    completionHandler(presentation);
  }
  void didReceive(UserNotificationCenter&, const UserNotificationResponse& response,
                  std::function<void()> completionHandler) override {
    responses.push_back(response);
    completionHandler();
  }

  Options presentation = Options::banner | Options::list | Options::sound;
  std::vector<std::string> presented;
  std::vector<UserNotificationResponse> responses;
};

// The defaults name a category that Fixture registers with two actions; passing "plain" picks the
// one without actions or dismiss responses.
UserNotificationRequest request(std::string identifier, std::string title = "Title",
                                std::string category = "category") {
  UserNotificationRequest made;
  made.identifier = std::move(identifier);
  made.content.title = std::move(title);
  made.content.body = "Body";
  made.content.sound = UserNotificationSound::defaultSound();
  made.content.categoryIdentifier = std::move(category);
  return made;
}

// A plain struct rather than a gtest fixture, so that table tests can make a fresh one for each
// case and no state passes from one case to the next.
struct Fixture {
  Fixture() {
    center->setDelegate(delegate);
    UserNotificationCategory category;
    category.identifier = "category";
    category.actions = {{"button", "Button", std::nullopt}, {"reply", "Reply", UserNotificationTextInput{"Send", "..."}}};
    category.options = UserNotificationCategoryOptions::customDismissAction;
    // Lacks customDismissAction, so dismissing a notification of this category ends it without
    // telling the delegate.
    UserNotificationCategory plain;
    plain.identifier = "plain";
    center->setNotificationCategories({category, plain});
  }

  void add(UserNotificationRequest made) {
    runOnMainActor([center = center, made]() -> Async<void> { co_await center->add(made); });
  }
  /// The failure of adding `made`, or "added".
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
  std::vector<std::string> delivered() {
    return runOnMainActor([center = center]() -> Async<std::vector<std::string>> {
      std::vector<std::string> identifiers;
      auto list = co_await center->deliveredNotifications();
      for (const auto& notification : list) identifiers.push_back(notification.request.identifier);
      co_return identifiers;
    });
  }
  // Runs `body` as one step on the main actor and returns when it is done. Nothing in it suspends,
  // so calls grouped in one body are not interleaved with other work of the actor.
  template <class Body>
  void onMain(Body body) {
    runOnMainActor([body]() -> Async<void> {
      body();
      co_return;
    });
  }

  // Declared before the center because the center is made from it. Tests keep this pointer to
  // steer the same backend that the center uses.
  std::shared_ptr<HeadlessUserNotificationBackend> backend = std::make_shared<HeadlessUserNotificationBackend>();
  std::shared_ptr<UserNotificationCenter> center = UserNotificationCenter::make(backend);
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST(UserNotificationCenter, AddingAgainUnderAnIdentifierReplacesItsDeliveredNotification) {
  Fixture fixture;
  fixture.add(request("a", "first"));
  fixture.add(request("b"));
  fixture.add(request("a", "second"));

  // The replacement moves to the end, so "b" now comes first.
  EXPECT_EQ(fixture.delivered(), (std::vector<std::string>{"b", "a"}));
  auto list = runOnMainActor([center = fixture.center]() -> Async<std::vector<DeliveredUserNotification>> {
    co_return co_await center->deliveredNotifications();
  });
  EXPECT_EQ(list.back().request.content.title, "second");
  // Replacing is a show of its own: three adds give three shows, yet two notifications on the
  // screen.
  EXPECT_EQ(fixture.backend->shown().size(), 3u);
  ASSERT_EQ(fixture.backend->onScreen().size(), 2u);
  // The category's actions go with it.
  EXPECT_EQ(fixture.backend->shown().front().actions.size(), 2u);
  EXPECT_EQ(fixture.delegate->presented, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(UserNotificationCenter, AddingFailsUnlessAuthorizedOrWhenTheBackendFails) {
  // An undecided status fails like a denied one: add() does not ask for permission itself. The
  // backend must not see the request in either case.
  for (auto status : {UserNotificationAuthorizationStatus::denied, UserNotificationAuthorizationStatus::notDetermined}) {
    Fixture fixture;
    fixture.backend->setAuthorizationStatus(status);
    EXPECT_EQ(fixture.addFailure(request("a")), "Notifications are not allowed for this application");
    EXPECT_TRUE(fixture.delivered().empty());
    EXPECT_TRUE(fixture.backend->shown().empty());
  }

  Fixture fixture;
  // The failure is meant for a single show, which is why the later add under the same identifier
  // can succeed.
  fixture.backend->failNextShow(std::make_exception_ptr(
      UserNotificationError(UserNotificationError::Kind::serviceFailed, "The notification service failed: gone")));
  EXPECT_EQ(fixture.addFailure(request("a")), "The notification service failed: gone");
  EXPECT_TRUE(fixture.delivered().empty());
  // A later add under the same identifier is not mistaken for a withdrawn one.
  fixture.add(request("a"));
  EXPECT_EQ(fixture.delivered(), (std::vector<std::string>{"a"}));
}

TEST(UserNotificationCenter, AuthorizationRequestFollowsTheBackendsAnswer) {
  Fixture fixture;
  fixture.backend->setAuthorizationStatus(UserNotificationAuthorizationStatus::notDetermined);
  fixture.backend->setAuthorizationAnswer(false);
  // Returns the answer together with the status read right after it, to show that the answer is
  // also what the settings report.
  auto ask = [&] {
    return runOnMainActor([center = fixture.center]() -> Async<std::pair<bool, UserNotificationAuthorizationStatus>> {
      const bool granted = co_await center->requestAuthorization(UserNotificationAuthorizationOptions::alert);
      auto settings = co_await center->notificationSettings();
      co_return std::pair(granted, settings.authorizationStatus);
    });
  };
  EXPECT_EQ(ask(), std::pair(false, UserNotificationAuthorizationStatus::denied));
  // The status is denied by now, so this also shows that an earlier refusal does not stop the
  // center from asking the backend again.
  fixture.backend->setAuthorizationAnswer(true);
  EXPECT_EQ(ask(), std::pair(true, UserNotificationAuthorizationStatus::authorized));
}

TEST(UserNotificationCenter, PendingRemovalTakesBackARequestStillBeingShownButDeliveredRemovalDoesNot) {
  // While its show is held, the request is pending and not yet delivered. Removing pending
  // requests therefore takes it back, while removing delivered ones finds nothing and lets it
  // through.
  struct Case {
    bool removePending;
    bool deliveredAfterwards;
  };
  for (const Case& step : {Case{true, false}, Case{false, true}}) {
    Fixture fixture;
    // Keeps the add suspended inside the backend, which opens the span of time this test is about.
    fixture.backend->holdShows();
    Task<void> adding(
        [center = fixture.center]() -> Async<void> {
          const auto made = request("a");
          co_await center->add(made);
        },
                      TaskOptions().withIsolation(MainActor::shared()));
    // Without this wait the removal could run before the add has reached the backend, and the case
    // would test something else.
    runMainUntil([&] { return fixture.backend->waitingShows() == 1; });
    fixture.onMain([&fixture, step] {
      if (step.removePending) {
        fixture.center->removePendingNotificationRequests({"a"});
      } else {
        fixture.center->removeDeliveredNotifications({"a"});
      }
      // Released in the same step as the removal, so the add cannot finish before the removal has
      // been made.
      fixture.backend->releaseShows();
    });
    MainRunLoop::waitFor(adding);
    EXPECT_EQ(fixture.delivered().size(), step.deliveredAfterwards ? 1u : 0u) << step.removePending;
    EXPECT_EQ(fixture.backend->onScreen().size(), step.deliveredAfterwards ? 1u : 0u) << step.removePending;
  }
}

TEST(UserNotificationCenter, DelegatesPresentationOptionsDecideScreenAndSound) {
  struct Case {
    bool hasDelegate;
    Options options;
    bool hasSound;
    std::size_t shown;
    bool playsSound;
  };
  // Sound needs both the delegate's option and a sound in the content, as the second and third
  // cases show. With no options nothing reaches the backend. Without a delegate the notification
  // is shown with its sound, and the options in that row play no part.
  const Case cases[] = {
      {true, Options::banner | Options::list | Options::sound, true, 1, true},
      {true, Options::banner | Options::list, true, 1, false},
      {true, Options::banner | Options::list | Options::sound, false, 1, false},
      {true, Options::none, true, 0, false},
      {false, Options::none, true, 1, true},
  };
  for (const Case& step : cases) {
    Fixture fixture;
    if (!step.hasDelegate) fixture.center->setDelegate({});
    fixture.delegate->presentation = step.options;
    auto made = request("a");
    if (!step.hasSound) made.content.sound.reset();
    fixture.add(made);
    // Holds for each case, also the one that shows nothing: a notification kept off the screen
    // still counts as delivered.
    EXPECT_EQ(fixture.delivered().size(), 1u);
    ASSERT_EQ(fixture.backend->shown().size(), step.shown);
    // With nothing shown there is no first entry to look at.
    if (step.shown == 1) {
      EXPECT_EQ(fixture.backend->shown().front().playsSound, step.playsSound);
    }
  }
}

TEST(UserNotificationCenter, WhatTheUserDoesBecomesResponsesAndEndsTheRecordWhenDue) {
  Fixture fixture;
  fixture.add(request("click"));
  fixture.add(request("reply"));
  fixture.add(request("dismissed"));
  fixture.add(request("plain-dismissed", "Title", "plain"));
  fixture.add(request("expired"));
  fixture.add(request("closed-by-app"));
  fixture.add(request("answered"));
  auto& backend = *fixture.backend;
  // Of these nine reports four become responses: the click, the reply with its text, the dismissal
  // in the category that asks for it, and the button.
  fixture.onMain([&backend] {
    backend.activate("click", std::string(UserNotificationDefaultActionIdentifier));
    backend.activate("reply", "reply", "typed text");
    backend.close("dismissed", Reason::dismissed);
    // Ends the record like the dismissal before it, but its category does not ask to be told.
    backend.close("plain-dismissed", Reason::dismissed);
    backend.close("expired", Reason::expired);
    // Gives no response and leaves the record alone, so "closed-by-app" is still delivered at the
    // end.
    backend.close("closed-by-app", Reason::closedByApp);
    backend.activate("answered", "button");
    // The button has been answered already, so this close removes the record and adds no dismiss
    // response.
    backend.close("answered", Reason::dismissed);
    // No notification has this identifier, so the report must be dropped.
    backend.activate("unknown", "button");
  });

  const auto& responses = fixture.delegate->responses;
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0].notification.request.identifier, "click");
  EXPECT_EQ(responses[0].actionIdentifier, UserNotificationDefaultActionIdentifier);
  EXPECT_FALSE(responses[0].userText);
  EXPECT_EQ(responses[1].actionIdentifier, "reply");
  EXPECT_EQ(responses[1].userText, "typed text");
  EXPECT_EQ(responses[2].notification.request.identifier, "dismissed");
  EXPECT_EQ(responses[2].actionIdentifier, UserNotificationDismissActionIdentifier);
  EXPECT_EQ(responses[3].notification.request.identifier, "answered");
  EXPECT_EQ(responses[3].actionIdentifier, "button");
  // Answered ones stay until they leave the screen; expired ones stay.
  EXPECT_EQ(fixture.delivered(), (std::vector<std::string>{"click", "reply", "expired", "closed-by-app"}));
}

TEST(UserNotificationCenter, RemovingDeliveredTakesThemOffTheScreen) {
  Fixture fixture;
  for (const char* identifier : {"a", "b", "c"}) fixture.add(request(identifier));
  // An identifier that was not delivered is passed over: the backend hears of "b" alone, not of
  // "missing".
  fixture.onMain([&fixture] { fixture.center->removeDeliveredNotifications({"b", "missing"}); });
  EXPECT_EQ(fixture.delivered(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(fixture.backend->withdrawn(), (std::vector<std::string>{"b"}));
  fixture.onMain([&fixture] { fixture.center->removeAllDeliveredNotifications(); });
  EXPECT_TRUE(fixture.delivered().empty());
  // The list grows across both removals: "b" from the first, then "a" and "c" in the order they
  // were delivered.
  EXPECT_EQ(fixture.backend->withdrawn(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(fixture.backend->onScreen().empty());
}

TEST(UserNotificationCenter, CategoriesAreOnePerIdentifierTheLastWinning) {
  Fixture fixture;
  // Both share the identifier "x" and differ in their action, so comparing the whole category
  // tells which one was kept.
  UserNotificationCategory first{"x", {{"one", "One", std::nullopt}}, {}, UserNotificationCategoryOptions::none};
  UserNotificationCategory second{"x", {{"two", "Two", std::nullopt}}, {}, UserNotificationCategoryOptions::none};
  fixture.onMain([&] { fixture.center->setNotificationCategories({first, second}); });
  auto categories = runOnMainActor([center = fixture.center]() -> Async<std::vector<UserNotificationCategory>> {
    co_return co_await center->notificationCategories();
  });
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories.front(), second);
}

TEST(UserNotificationCenter, AnAttachmentNeedsAnExistingRegularFile) {
  EXPECT_THROW(UserNotificationAttachment::make("a", "/nonexistent/icon.png", "public.png"), UserNotificationError);
  // The path exists but is a directory, so existence alone must not be enough.
  EXPECT_THROW(UserNotificationAttachment::make("a", "/tmp", "public.png"), UserNotificationError);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
