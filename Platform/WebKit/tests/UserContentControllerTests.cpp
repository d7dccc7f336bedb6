/*
 * Checks how script message handlers are registered by name and content world, how messages and
 * replies pass through them, and how user scripts and observers are kept. A delivered message goes
 * to the handler matching both its name and its world, and delivery throws when there is none. The
 * recording and replying handlers expose hooks that each test fills in, and Reply captures what
 * comes back. Some hooks change the controller from inside a call it is making, so the order of
 * its steps is tested too.
 */
#include "Platform/WebKit/UserContentController.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Records what it receives; can run a step inside its own call.
class RecordingHandler final : public ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) override {
    // Recorded before the hook runs, so the hook's own entries come after the message name.
    names.push_back(message.name);
    if (during) during(controller);
  }
  bool answersInPage() const override { return answers; }
  std::vector<std::string> names;
  std::function<void(UserContentController&)> during;
  // Must be set before the handler is added for the observer test to see it: the registration
  // announced at that point carries the value.
  bool answers = false;
};

/// Answers as its test tells it to.
class ReplyingHandler final : public ScriptMessageHandlerWithReply {
 public:
  void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message,
                               ReplyHandler reply) override {
    // Moved on, so the test's callback decides how long the reply handler lives. Letting it go
    // without a call counts as leaving the message unanswered.
    answer(controller, message, std::move(reply));
  }
  // Must be set before a message is delivered, since calling an empty std::function throws.
  // Handlers that are only registered can leave it empty.
  std::function<void(UserContentController&, const ScriptMessage&, ReplyHandler)> answer;
};

// Captures one message's outcome. The count is kept beside the value so that a missing answer and
// a repeated one both show.
struct Reply {
  int calls = 0;
  CFTypeRef value;
  std::optional<std::string> error;
  ScriptMessageHandlerWithReply::ReplyHandler handler() {
    // Holds a pointer to this object, so the Reply must stay in place and outlive every call of
    // the handler.
    return [this](CFTypeRef v, std::optional<std::string> e) {
      ++calls;
      value = std::move(v);
      error = std::move(e);
    };
  }
};

ScriptMessage message(std::string name, std::shared_ptr<ContentWorld> world = ContentWorld::page()) {
  return ScriptMessage{std::move(name), CFString::create("body"), {}, std::move(world), {}, nullptr};
}

// Turns a thrown WebKitError into its name, or "none" when the operation returns normally. Other
// exceptions pass through to the test framework.
std::string exceptionName(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const WebKitError& error) {
    return error.name();
  }
  return "none";
}

TEST(UserContentControllerTest, ANameIsTakenOncePerWorld) {
  UserContentController controller;
  auto preload = ContentWorld::world("tovel-preload");
  auto plain = std::make_shared<RecordingHandler>();
  auto replying = std::make_shared<ReplyingHandler>();
  // The key is the pair of name and world, not the handler object: the same handler may serve in
  // both worlds.
  controller.addScriptMessageHandler(plain, ContentWorld::page(), "tovel-ipc");
  controller.addScriptMessageHandler(plain, preload, "tovel-ipc");  // same name, other world
  EXPECT_EQ(exceptionName([&] { controller.addScriptMessageHandler(plain, ContentWorld::page(), "tovel-ipc"); }),
            "NSInvalidArgumentException");
  // A handler with reply shares the names of the plain ones; a null world is the page world.
  EXPECT_EQ(exceptionName([&] { controller.addScriptMessageHandlerWithReply(replying, nullptr, "tovel-ipc"); }),
            "NSInvalidArgumentException");
  EXPECT_EQ(exceptionName([&] { controller.addScriptMessageHandler(nullptr, preload, "other"); }),
            "NSInvalidArgumentException");
  // The refused add must leave nothing registered under its name.
  EXPECT_FALSE(controller.hasScriptMessageHandler("other", preload));

  controller.removeScriptMessageHandler("absent", preload);  // nothing there: nothing happens
  // The name is taken in two worlds but not in this one, so the removal must not touch either of
  // them.
  controller.removeScriptMessageHandler("tovel-ipc", ContentWorld::world("tovel-electron-world-1"));
  EXPECT_TRUE(controller.hasScriptMessageHandler("tovel-ipc", preload));
  controller.removeScriptMessageHandler("tovel-ipc", preload);
  EXPECT_FALSE(controller.hasScriptMessageHandler("tovel-ipc", preload));
  // A null world means the page world in lookups as well.
  EXPECT_TRUE(controller.hasScriptMessageHandler("tovel-ipc", nullptr));
  controller.addScriptMessageHandlerWithReply(replying, preload, "tovel-ipc");  // free again

  // Given a world, this clears that world only; the call without arguments below clears what is
  // left in the others.
  controller.removeAllScriptMessageHandlers(ContentWorld::page());
  EXPECT_FALSE(controller.hasScriptMessageHandler("tovel-ipc", ContentWorld::page()));
  EXPECT_TRUE(controller.hasScriptMessageHandler("tovel-ipc", preload));
  controller.removeAllScriptMessageHandlers();
  EXPECT_FALSE(controller.hasScriptMessageHandler("tovel-ipc", preload));
}

TEST(UserContentControllerTest, MessagesReachTheHandlerOfTheirNameAndWorld) {
  UserContentController controller;
  auto pageHandler = std::make_shared<RecordingHandler>();
  auto preloadHandler = std::make_shared<RecordingHandler>();
  controller.addScriptMessageHandler(pageHandler, ContentWorld::page(), "logger");
  controller.addScriptMessageHandler(preloadHandler, ContentWorld::world("tovel-preload"), "logger");

  Reply reply;
  // Both worlds have a "logger", so only the world of the message decides which handler gets it.
  controller.deliver(message("logger", ContentWorld::world("tovel-preload")), reply.handler());
  EXPECT_EQ(preloadHandler->names.size(), 1u);
  EXPECT_TRUE(pageHandler->names.empty());
  EXPECT_EQ(reply.calls, 1);  // a plain handler's message resolves with nothing
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(reply.error, std::nullopt);

  Reply missing;
  // The name exists in two other worlds, which is not enough. The failure is reported by the
  // exception alone, and the reply handler is not called as well.
  EXPECT_EQ(exceptionName([&] { controller.deliver(message("logger", ContentWorld::defaultClient()), missing.handler()); }),
            "TypeError");
  EXPECT_EQ(exceptionName([&] { controller.deliver(message("unknown"), missing.handler()); }), "TypeError");
  EXPECT_EQ(missing.calls, 0);
}

TEST(UserContentControllerTest, HandlersAreHeldUntilRemovedEvenFromInsideTheirOwnCall) {
  UserContentController controller;
  auto handler = std::make_shared<RecordingHandler>();
  std::weak_ptr<RecordingHandler> weak = handler;
  // Captures a weak pointer because the handler owns this hook: a shared pointer would make the
  // handler keep itself alive, and it would not expire at the end of the test.
  handler->during = [weak](UserContentController& c) {
    // This drops the controller's registered reference, the last one outside the running delivery.
    // Delivery therefore has to hold a reference of its own until the call returns.
    c.removeScriptMessageHandler("once", ContentWorld::page());
    ASSERT_FALSE(weak.expired());  // still alive for the rest of its call
    weak.lock()->names.push_back("after removal");
  };
  controller.addScriptMessageHandler(handler, ContentWorld::page(), "once");
  handler.reset();
  ASSERT_FALSE(weak.expired());  // the controller holds it

  controller.deliver(message("once"));
  // Once delivery returns, its own reference is gone too and the handler is destroyed.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(controller.hasScriptMessageHandler("once", ContentWorld::page()));
}

TEST(UserContentControllerTest, AReplyIsGivenOnceAndNeverLeftPending) {
  UserContentController controller;
  auto handler = std::make_shared<ReplyingHandler>();
  controller.addScriptMessageHandlerWithReply(handler, ContentWorld::page(), "tovel-bridge");

  ScriptMessageHandlerWithReply::ReplyHandler kept;
  handler->answer = [&](UserContentController&, const ScriptMessage&, ScriptMessageHandlerWithReply::ReplyHandler r) {
    kept = std::move(r);  // answered later
  };
  Reply later;
  controller.deliver(message("tovel-bridge"), later.handler());
  // The handler has returned but still holds the reply handler, so the message stays pending and
  // no error is sent yet.
  EXPECT_EQ(later.calls, 0);
  kept(CFNumber::create(7), std::nullopt);
  // Only the first answer counts: the 7 stays and this error is ignored.
  kept(nullptr, "second answer");
  // Letting go of a reply handler that was already used must not add the unanswered error, so the
  // count stays at 1. It also drops the pointer to the Reply, which is destroyed before this
  // variable.
  kept = nullptr;
  EXPECT_EQ(later.calls, 1);
  // Compares by value, since this is a separately created number.
  EXPECT_TRUE(CFEqual(later.value, CFTypeRef(CFNumber::create(7))));
  EXPECT_EQ(later.error, std::nullopt);

  handler->answer = [](UserContentController&, const ScriptMessage&, ScriptMessageHandlerWithReply::ReplyHandler r) {
    r(nullptr, "Invalid bridge call payload");
  };
  Reply failed;
  controller.deliver(message("tovel-bridge"), failed.handler());
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.error, "Invalid bridge call payload");

  // The reply handler is destroyed uncalled when this returns. That alone must send the error, so
  // the count is already 1 once delivery is over.
  handler->answer = [](UserContentController&, const ScriptMessage&, ScriptMessageHandlerWithReply::ReplyHandler) {};
  Reply dropped;
  controller.deliver(message("tovel-bridge"), dropped.handler());
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_EQ(dropped.error, UserContentController::unansweredMessageError);

  controller.deliver(message("tovel-bridge"));  // nobody listens for the reply: nothing breaks
}

TEST(UserContentControllerTest, UserScriptsKeepTheirOrderAndWorld) {
  UserContentController controller;
  controller.addUserScript({"a()", UserScriptInjectionTime::atDocumentStart, true, ContentWorld::world("tovel-preload")});
  controller.addUserScript({"b()", UserScriptInjectionTime::atDocumentEnd, false, nullptr});
  ASSERT_EQ(controller.userScripts().size(), 2u);
  EXPECT_EQ(controller.userScripts()[0].world, ContentWorld::world("tovel-preload"));
  // Added with a null world, which is stored as the page world.
  EXPECT_EQ(controller.userScripts()[1].world, ContentWorld::page());
  EXPECT_EQ(controller.userScripts()[1].injectionTime, UserScriptInjectionTime::atDocumentEnd);
  controller.removeAllUserScripts();
  EXPECT_TRUE(controller.userScripts().empty());
}

/// Writes each change it hears of as a line; can change the controller
/// from inside its call.
class RecordingObserver final : public UserContentObserver {
 public:
  void didAddUserScript(UserContentController&, const UserScript& script) override {
    events.push_back("+script " + script.source);
  }
  void didRemoveAllUserScripts(UserContentController&) override { events.push_back("-scripts"); }
  void didAddScriptMessageHandler(UserContentController& controller,
                                  const ScriptMessageHandlerRegistration& handler) override {
    // Written before the hook runs, so an outer change is listed ahead of the changes nested in
    // it.
    events.push_back("+" + describe(handler));
    // The hook is emptied before it is called. It adds a handler itself, which leads back into
    // this method, and a hook still in place would run again.
    if (during) std::exchange(during, nullptr)(controller);
  }
  void didRemoveScriptMessageHandler(UserContentController&, const ScriptMessageHandlerRegistration& handler) override {
    events.push_back("-" + describe(handler));
  }
  static std::string describe(const ScriptMessageHandlerRegistration& handler) {
    // Gives for example "a@tovel-preload reply". The page world has no name, so "page" is written
    // for it.
    return handler.name + "@" + handler.world->name().value_or("page") + (handler.withReply ? " reply" : "") +
           (handler.answersInPage ? " answers" : "");
  }
  std::vector<std::string> events;
  std::function<void(UserContentController&)> during;
};

TEST(UserContentControllerTest, ObserversHearOfEveryChangeAfterItHolds) {
  auto controller = std::make_shared<UserContentController>();
  auto observer = std::make_shared<RecordingObserver>();
  controller->addObserver(observer);
  controller->addObserver(observer);  // once is enough
  const auto preload = ContentWorld::world("tovel-preload");
  // Runs once, while "a" is being added, which is why "+nested@page" directly follows the line for
  // "a".
  observer->during = [&](UserContentController& c) {
    // The change is visible to the observer, and it may change more.
    EXPECT_TRUE(c.hasScriptMessageHandler("a", preload));
    c.addScriptMessageHandler(std::make_shared<RecordingHandler>(), nullptr, "nested");
  };
  controller->addScriptMessageHandlerWithReply(std::make_shared<ReplyingHandler>(), preload, "a");
  auto answering = std::make_shared<RecordingHandler>();
  answering->answers = true;
  controller->addScriptMessageHandler(answering, preload, "b");
  controller->addUserScript({"x()", UserScriptInjectionTime::atDocumentStart, true, nullptr});
  // Nothing is removed, so no line is written for it.
  controller->removeScriptMessageHandler("absent", preload);
  // Observers hear of each handler separately, in the order of adding: "a", then "b". The nested
  // one is in the page world and stays until everything is removed.
  controller->removeAllScriptMessageHandlers(preload);
  controller->removeAllUserScripts();
  controller->removeAllUserScripts();  // nothing left: nothing to tell
  controller->removeAllScriptMessageHandlers();
  EXPECT_EQ(observer->events, (std::vector<std::string>{"+a@tovel-preload reply", "+nested@page",
                                                        "+b@tovel-preload answers", "+script x()",
                                                        "-a@tovel-preload reply", "-b@tovel-preload answers", "-scripts", "-nested@page"}));
  ASSERT_EQ(controller->scriptMessageHandlers().size(), 0u);

  // Held weakly: a dropped observer is no longer called; a removed one neither.
  auto second = std::make_shared<RecordingObserver>();
  controller->addObserver(second);
  // Releases the test's only strong reference; the add of "late" then runs with this observer
  // gone.
  observer.reset();
  // The second observer is still alive here, so its empty list proves the removal worked and not
  // that it had expired.
  controller->removeObserver(second.get());
  controller->addScriptMessageHandler(std::make_shared<RecordingHandler>(), nullptr, "late");
  EXPECT_TRUE(second->events.empty());
  const auto handlers = controller->scriptMessageHandlers();
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].name, "late");
  // The null world given when adding comes back as the page world in the list.
  EXPECT_EQ(handlers[0].world, ContentWorld::page());
  EXPECT_FALSE(handlers[0].withReply);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
