#pragma once
// What a web view's pages get from the runtime: user scripts injected into
// every document, and script-message handlers that pages post to
// (`window.webkit.messageHandlers.<name>.postMessage(body)`), by name and
// content world. A handler is held strongly until it is removed.
//
// Adding a handler under a name already present in that world raises
// `WebKitError` ("NSInvalidArgumentException"); removing one that is absent
// does nothing. A message body, reply value and evaluation result is a
// property-list object (CFTypeRef: null, boolean, number, string, array,
// dictionary), as the page's value converts to one.
//
// Observers (held weakly) learn of every user script and handler added or
// removed, after the change, so an engine can mirror the controller into its
// pages; an observer may change the controller from inside its call.
//
// Used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace platform {

/// An error the engine raises: `name` is its exception name
/// ("NSInvalidArgumentException", "NSInternalInconsistencyException").
class WebKitError : public std::runtime_error {
 public:
  WebKitError(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

enum class UserScriptInjectionTime { atDocumentStart = 0, atDocumentEnd = 1 };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::atDocumentStart;
  bool forMainFrameOnly = true;
  std::shared_ptr<ContentWorld> world = ContentWorld::page();
};

/// An engine's road for the answer to one posted message: it posts a value
/// into the top-level document of the page that posted the message, as
/// `window.postMessage(<value>, '*')` evaluated there in the page's world
/// would (the same event, with the same data), and in order with the
/// view's script evaluations, without a script evaluation of its own. When
/// the last copy goes unused, the message's page hears nothing.
class ScriptMessageAnswer {
 public:
  virtual ~ScriptMessageAnswer() = default;
  /// Posts the value whose JSON text is `json`. Once: false when the road
  /// is already used, or `json` is no JSON text; the caller then posts the
  /// value by a script evaluation.
  virtual bool post(const std::string& json) = 0;
};

/// A message a page posted to a handler.
struct ScriptMessage {
  std::string name;
  CFTypeRef body;
  FrameInfo frameInfo;
  std::shared_ptr<ContentWorld> world;
  /// The web view whose page posted it; not kept alive.
  std::weak_ptr<WebView> webView;
  /// For a handler that `answersInPage`, where the engine offers one: the
  /// road of the message's answer. Null otherwise.
  std::shared_ptr<ScriptMessageAnswer> answer;
};

class UserContentController;

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) = 0;
  /// Whether the handler answers messages by posting into their page's
  /// top-level document: its messages then carry the engine's `answer`
  /// road where it has one. The same for the handler's whole life.
  virtual bool answersInPage() const { return false; }
};

class ScriptMessageHandlerWithReply {
 public:
  /// Called once with the reply value (null: undefined) or an error text.
  using ReplyHandler = std::function<void(CFTypeRef reply, std::optional<std::string> errorMessage)>;
  virtual ~ScriptMessageHandlerWithReply() = default;
  virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message,
                                       ReplyHandler replyHandler) = 0;
};

/// A registered handler as observers see it.
struct ScriptMessageHandlerRegistration {
  std::string name;
  std::shared_ptr<ContentWorld> world;
  bool withReply = false;
  /// A plain handler whose `answersInPage` is true.
  bool answersInPage = false;
};

/// Told of changes to a controller's scripts and handlers, after each one.
class UserContentObserver {
 public:
  virtual ~UserContentObserver() = default;
  virtual void didAddUserScript(UserContentController& controller, const UserScript& script) = 0;
  virtual void didRemoveAllUserScripts(UserContentController& controller) = 0;
  virtual void didAddScriptMessageHandler(UserContentController& controller,
                                          const ScriptMessageHandlerRegistration& handler) = 0;
  /// One call per handler removed, with the name and world it had.
  virtual void didRemoveScriptMessageHandler(UserContentController& controller,
                                             const ScriptMessageHandlerRegistration& handler) = 0;
};

class UserContentController final : public std::enable_shared_from_this<UserContentController> {
 public:
  /// The error a page's message gets when its handler never replies.
  static constexpr const char* unansweredMessageError = "WKWebView API client did not respond to this postMessage";

  UserContentController() = default;
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  void addUserScript(UserScript script);
  void removeAllUserScripts();
  const std::vector<UserScript>& userScripts() const { return scripts_; }

  void addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, std::shared_ptr<ContentWorld> world,
                               const std::string& name);
  void addScriptMessageHandlerWithReply(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                                        std::shared_ptr<ContentWorld> world, const std::string& name);
  void removeScriptMessageHandler(const std::string& name, const std::shared_ptr<ContentWorld>& world);
  void removeAllScriptMessageHandlers(const std::shared_ptr<ContentWorld>& world);
  void removeAllScriptMessageHandlers();

  /// Whether a handler is registered under `name` in `world`.
  bool hasScriptMessageHandler(const std::string& name, const std::shared_ptr<ContentWorld>& world) const;
  /// Every registered handler's name, world and kind, in the order added.
  std::vector<ScriptMessageHandlerRegistration> scriptMessageHandlers() const;

  /// Adds `observer` (held weakly; again does nothing).
  void addObserver(const std::shared_ptr<UserContentObserver>& observer);
  void removeObserver(const UserContentObserver* observer);

  /// Hands `message` to the handler registered under its name and world, as
  /// a page posting it would. For a handler with reply, `reply` receives its
  /// answer (once; later answers are ignored); when the handler drops every
  /// copy of its reply handler without answering, `reply` gets the error
  /// `unansweredMessageError`. For a plain handler `reply` is called with
  /// null right after the handler returns. A message to no handler raises
  /// `WebKitError` ("TypeError": the page's `messageHandlers.<name>` is
  /// undefined) and calls nothing. The handler may add and remove handlers,
  /// itself included, while it runs.
  void deliver(const ScriptMessage& message, ScriptMessageHandlerWithReply::ReplyHandler reply = {});

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<ContentWorld> world;
    std::shared_ptr<ScriptMessageHandler> handler;
    std::shared_ptr<ScriptMessageHandlerWithReply> replyHandler;
  };
  static ScriptMessageHandlerRegistration registration(const Entry& entry);
  void removeHandlersWhere(const std::function<bool(const Entry&)>& matches);
  void notify(const std::function<void(UserContentObserver&)>& call);

  std::vector<UserScript> scripts_;
  std::vector<Entry> handlers_;
  std::vector<std::weak_ptr<UserContentObserver>> observers_;
};

}  // namespace platform
