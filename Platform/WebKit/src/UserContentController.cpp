/*
 * Holds the user scripts and script message handlers of a page and passes the page's messages to
 * them. A handler is found by its name together with its content world, and a null world stands
 * for the page world throughout. Changes are made to the lists first and then announced to
 * observers, which are held weakly. A message for a handler with reply travels with a shared state
 * that lets the page be answered once, even if the handler drops its reply.
 */
#include "Platform/WebKit/UserContentController.hpp"

#include "ExceptionNames.hpp"

#include <algorithm>

namespace platform {

namespace {


/// The page's side of one message to a handler with reply: answered once;
/// when the handler lets go of its reply handler without answering, the
/// page's promise is rejected instead of staying pending for ever.
class ReplyState {
 public:
  explicit ReplyState(ScriptMessageHandlerWithReply::ReplyHandler reply) : reply_(std::move(reply)) {}
  // Copying is ruled out because each copy's destructor would send its own rejection.
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  ~ReplyState() {
    if (answered_ || !reply_) return;
    // An exception that left a destructor would end the process, so whatever the reply throws
    // stops here.
    try {
      reply_(nullptr, std::string(UserContentController::unansweredMessageError));
    } catch (...) {
      // Nobody is left to tell: the handler is being released.
    }
  }

  void answer(CFTypeRef value, std::optional<std::string> error) {
    // A reply handler answers once; later calls are ignored.
    if (answered_) return;
    // Set before the call, so a reply that leads back here is ignored, and the destructor does not
    // answer again if the reply throws.
    answered_ = true;
    if (reply_) reply_(std::move(value), std::move(error));
  }

 private:
  ScriptMessageHandlerWithReply::ReplyHandler reply_;
  bool answered_ = false;
};

}  // namespace

void UserContentController::addUserScript(UserScript script) {
  // The world is filled in before storing, so observers and later readers do not meet a null one.
  if (!script.world) script.world = ContentWorld::page();
  scripts_.push_back(std::move(script));
  // A copy, since an observer may change the script list while it is being told, which would leave
  // a reference dangling.
  const UserScript added = scripts_.back();
  notify([&](UserContentObserver& observer) { observer.didAddUserScript(*this, added); });
}

void UserContentController::removeAllUserScripts() {
  // Observers hear nothing when there was nothing to remove.
  if (scripts_.empty()) return;
  scripts_.clear();
  notify([&](UserContentObserver& observer) { observer.didRemoveAllUserScripts(*this); });
}

void UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    std::shared_ptr<ContentWorld> world, const std::string& name) {
  if (!handler) throw WebKitError(webKitInvalidArgument, "No script message handler given for '" + name + "'");
  if (!world) world = ContentWorld::page();
  // A name may be used once in each world, whichever kind of handler holds it. The check comes
  // before any change, so a refused call leaves the list as it was.
  if (hasScriptMessageHandler(name, world)) {
    throw WebKitError(webKitInvalidArgument, "Attempt to add script message handler with name '" + name +
                                           "' when one already exists.");
  }
  // An entry has exactly one of its two handler pointers set; deliver relies on this to choose the
  // kind.
  handlers_.push_back(Entry{name, std::move(world), std::move(handler), nullptr});
  // Taken before notifying, because an observer may change `handlers_`.
  const auto added = registration(handlers_.back());
  notify([&](UserContentObserver& observer) { observer.didAddScriptMessageHandler(*this, added); });
}

void UserContentController::addScriptMessageHandlerWithReply(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                                                             std::shared_ptr<ContentWorld> world,
                                                             const std::string& name) {
  if (!handler) throw WebKitError(webKitInvalidArgument, "No script message handler given for '" + name + "'");
  if (!world) world = ContentWorld::page();
  if (hasScriptMessageHandler(name, world)) {
    throw WebKitError(webKitInvalidArgument, "Attempt to add script message handler with name '" + name +
                                           "' when one already exists.");
  }
  // Here the plain handler is the null one, the mirror image of addScriptMessageHandler.
  handlers_.push_back(Entry{name, std::move(world), nullptr, std::move(handler)});
  const auto added = registration(handlers_.back());
  notify([&](UserContentObserver& observer) { observer.didAddScriptMessageHandler(*this, added); });
}

void UserContentController::removeScriptMessageHandler(const std::string& name,
                                                       const std::shared_ptr<ContentWorld>& world) {
  const auto& target = world ? world : ContentWorld::page();
  // Worlds are compared by pointer, so this needs the same world object that was used to add the
  // handler. Without a match nothing changes and nobody is told.
  removeHandlersWhere([&](const Entry& entry) { return entry.name == name && entry.world == target; });
}

void UserContentController::removeAllScriptMessageHandlers(const std::shared_ptr<ContentWorld>& world) {
  const auto& target = world ? world : ContentWorld::page();
  removeHandlersWhere([&](const Entry& entry) { return entry.world == target; });
}

void UserContentController::removeAllScriptMessageHandlers() {
  removeHandlersWhere([](const Entry&) { return true; });
}

std::vector<ScriptMessageHandlerRegistration> UserContentController::scriptMessageHandlers() const {
  std::vector<ScriptMessageHandlerRegistration> registrations;
  registrations.reserve(handlers_.size());
  for (const auto& entry : handlers_) registrations.push_back(registration(entry));
  return registrations;
}

void UserContentController::addObserver(const std::shared_ptr<UserContentObserver>& observer) {
  if (!observer) return;
  // Observers that have died are swept out here, so the list does not grow with dead entries.
  std::erase_if(observers_, [](const auto& held) { return held.expired(); });
  for (const auto& held : observers_) {
    // A second registration is ignored, so an observer hears of each change once.
    if (held.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void UserContentController::removeObserver(const UserContentObserver* observer) {
  std::erase_if(observers_, [&](const auto& held) {
    const auto live = held.lock();
    // The raw pointer lets an observer remove itself from its own destructor: its weak reference
    // can no longer be locked then, and the expired entry is dropped by the first test.
    return !live || live.get() == observer;
  });
}

ScriptMessageHandlerRegistration UserContentController::registration(const Entry& entry) {
  // The description carries the handler's traits but not the handler itself. A handler with reply
  // has no plain handler, so its last field is false.
  return ScriptMessageHandlerRegistration{entry.name, entry.world, entry.replyHandler != nullptr,
                                          entry.handler != nullptr && entry.handler->answersInPage()};
}

void UserContentController::removeHandlersWhere(const std::function<bool(const Entry&)>& matches) {
  // The matches are collected first and announced after the erase, so observers find them already
  // gone. The copies also keep the handlers alive until the last observer has been told.
  std::vector<Entry> removed;
  std::erase_if(handlers_, [&](const Entry& entry) {
    if (!matches(entry)) return false;
    removed.push_back(entry);
    return true;
  });
  for (const auto& entry : removed) {
    const auto gone = registration(entry);
    notify([&](UserContentObserver& observer) { observer.didRemoveScriptMessageHandler(*this, gone); });
  }
}

void UserContentController::notify(const std::function<void(UserContentObserver&)>& call) {
  if (observers_.empty()) return;
  // A copy: an observer may add or remove observers while it is called.
  std::vector<std::shared_ptr<UserContentObserver>> live;
  // The strong references keep the observers alive for the whole round. One that is removed during
  // the round still gets this call.
  live.reserve(observers_.size());
  for (const auto& held : observers_) {
    if (auto observer = held.lock()) live.push_back(std::move(observer));
  }
  for (const auto& observer : live) call(*observer);
}

bool UserContentController::hasScriptMessageHandler(const std::string& name,
                                                    const std::shared_ptr<ContentWorld>& world) const {
  const auto& target = world ? world : ContentWorld::page();
  return std::any_of(handlers_.begin(), handlers_.end(),
                     [&](const Entry& entry) { return entry.name == name && entry.world == target; });
}

void UserContentController::deliver(const ScriptMessage& message, ScriptMessageHandlerWithReply::ReplyHandler reply) {
  const auto& world = message.world ? message.world : ContentWorld::page();
  const auto found = std::find_if(handlers_.begin(), handlers_.end(), [&](const Entry& entry) {
    return entry.name == message.name && entry.world == world;
  });
  if (found == handlers_.end()) {
    // The text is the one JavaScript gives a page that calls postMessage on a handler that does
    // not exist.
    throw WebKitError("TypeError", "undefined is not an object (evaluating 'window.webkit.messageHandlers." +
                                       message.name + ".postMessage')");
  }
  // Keep the handler alive through the call: it may remove itself.
  const Entry entry = *found;
  if (entry.replyHandler) {
    // Copies of the reply handler share this one state, so an answer through any of them settles
    // the message. The last reference to go rejects it if no answer came; if the handler drops its
    // reply at once, that happens as this method returns.
    auto state = std::make_shared<ReplyState>(std::move(reply));
    entry.replyHandler->didReceiveScriptMessage(
        *this, message, [state](CFTypeRef value, std::optional<std::string> error) {
          state->answer(std::move(value), std::move(error));
        });
    return;
  }
  entry.handler->didReceiveScriptMessage(*this, message);
  // A plain handler has no answer to give, so the page gets an empty success once the handler has
  // returned.
  if (reply) reply(nullptr, std::nullopt);
}

}  // namespace platform
