#pragma once
// The preload context bridge of one web view. The app's preload script runs
// in the preload world ("tovel-preload"); through this bridge it exposes an
// API object to the page world or to further isolated worlds, which never
// see the preload world itself.
//
//  - "tovel-bridge-register" (preload world, `PreloadBridgeRegisterHandler`):
//    a registration { worldId, apiKey, shape } defines the API object as a
//    read-only global of the target world; the stub functions in it post to
//    that world's "tovel-bridge".
//  - "tovel-bridge" (page world, and each further world on its first
//    registration; `PreloadBridgeCallHandler`, with reply): a call
//    { fnId, args, subId } runs the registered preload function in the
//    preload world of the same frame and replies with its result or error;
//    { type: "unsubscribe", subId } ends a subscription.
//  - "tovel-bridge-cb" (preload world, `PreloadBridgeCallbackHandler`): the
//    preload side invokes a callback { cbId, args, worldId } held by a
//    target world.
//
// World ids: 0 the page world, 999 the preload world, any other n the world
// "tovel-electron-world-<n>" (one object per name in the process).
//
// What a target world posts reaches the scripts only as named arguments. A
// registration, which only the preload world can post, is compiled into the
// register script: its key, function ids and data as quoted string literals,
// the source of its page functions as given. Scripts run in the frame the
// message came from. The bridge
// and the callback handler hold the web view weakly: once it is gone,
// registrations, unsubscriptions and callbacks do nothing and calls are
// answered with the failure "WebView deallocated".
//
// Everything here runs on the main actor.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace tovel {

class PreloadBridgeCallHandler;

/// What a preload function gave: a value (absent: none) or undefined.
struct PreloadBridgeCallResult {
  platform::CFTypeRef value;
  bool isUndefined = false;
};

/// The outcome of one call: exactly one of `result` and `errorMessage`;
/// `errorDetails` holds the failure's primitive details (never null).
struct PreloadBridgeCallOutcome {
  std::optional<PreloadBridgeCallResult> result;
  std::optional<std::string> errorMessage;
  platform::CFDictionaryRef errorDetails = platform::CFDictionary::create();
};

class PreloadBridge {
 public:
  static constexpr std::int64_t pageWorldId = 0;
  static constexpr std::int64_t preloadWorldId = 999;
  static constexpr std::string_view preloadWorldName = "tovel-preload";
  static constexpr std::string_view namedWorldPrefix = "tovel-electron-world-";
  static constexpr std::string_view callHandlerName = "tovel-bridge";
  static constexpr std::string_view registerHandlerName = "tovel-bridge-register";
  static constexpr std::string_view callbackHandlerName = "tovel-bridge-cb";
  /// The API key under which the page gets the app's preload API.
  static constexpr std::string_view pageAPIKey = "tovelAPI";
  /// Deeper shapes are not compiled (the registration fails and is logged).
  static constexpr std::size_t maximumShapeDepth = 512;

  PreloadBridge(std::shared_ptr<platform::ContentWorld> preloadWorld, std::weak_ptr<platform::WebView> webView);
  PreloadBridge(const PreloadBridge&) = delete;
  PreloadBridge& operator=(const PreloadBridge&) = delete;

  const std::shared_ptr<platform::ContentWorld>& preloadWorld() const { return preloadWorld_; }
  std::shared_ptr<platform::WebView> webView() const { return webView_.lock(); }
  std::shared_ptr<PreloadBridgeCallHandler> callHandler() const { return callHandler_.lock(); }
  /// The handler added to further worlds; held weakly.
  void setCallHandler(const std::shared_ptr<PreloadBridgeCallHandler>& handler) { callHandler_ = handler; }
  /// The worlds whose "tovel-bridge" handler the bridge added (never 0).
  const std::set<std::int64_t>& dynamicallyRegisteredBridgeWorldIds() const { return dynamicallyRegisteredWorldIds_; }

  /// Defines the API described by `shape` under `apiKey` in the world
  /// `worldId` of `frame` (none: the main frame). Failures are logged.
  platform::Async<void> handleRegister(std::int64_t worldId, std::string apiKey, platform::CFDictionaryRef shape,
                                       std::optional<platform::FrameInfo> frame);
  /// Runs the preload function `fnId` with `args` (null when absent) as the
  /// call `subId` in the preload world of `frame`. Never throws.
  platform::Async<PreloadBridgeCallOutcome> handleCall(std::string fnId, platform::CFTypeRef args,
                                                       std::optional<std::string> subId,
                                                       std::optional<platform::FrameInfo> frame);
  /// Ends the subscription `subId` in the preload world of `frame`.
  platform::Async<void> handleUnsubscribe(std::string subId, std::optional<platform::FrameInfo> frame);

  /// Adds the call handler under "tovel-bridge" to `world` (the world of
  /// `worldId`) once; nothing for the page world, whose handler exists from
  /// the start. Logs and leaves the set unchanged when the web view or the
  /// call handler is gone, so a later registration tries again.
  void ensureBridgeCallHandlerRegistered(std::int64_t worldId, const std::shared_ptr<platform::ContentWorld>& world);
  /// Removes "tovel-bridge" from every world the bridge added it to, from
  /// `controller`, and forgets those worlds.
  void removeDynamicallyRegisteredCallHandlers(platform::UserContentController& controller);

  std::shared_ptr<platform::ContentWorld> contentWorld(std::int64_t worldId) const;

  // Script texts.

  /// A native text as a JavaScript string literal: backslash, double quote,
  /// line feed and carriage return escaped, in double quotes.
  static std::string quoted(std::string_view text);
  /// The page world's placeholder for `apiKey`, a user script's source.
  static std::string pageStubScript(std::string_view apiKey);
  /// The embedded base of the page stub.
  static std::string_view pageStubBaseScript();
  /// The preload world's runtime: the value codec and the registry.
  static const std::string& preloadBridgeScript();
  /// The body run for a call, with the named arguments `fnId`, `args`, `subId`.
  static const std::string& callScript();
  /// The body run for a callback, with the named arguments `cbId`, `args`.
  static const std::string& callbackScript();
  /// The body run to end a subscription, with the named argument `subId`.
  static constexpr std::string_view unsubscribeScript = "window.__tovelPreloadBridge.unsubscribe(subId);";
  /// The body that defines the API of `shape` under `apiKey` in a world and
  /// returns the outcome. Throws `std::length_error` for a shape nested
  /// deeper than `maximumShapeDepth`.
  static std::string registerScript(std::int64_t worldId, std::string_view apiKey, const platform::CFDictionary& shape);
  /// The JavaScript expression of one shape node (see the register script).
  static std::string apiExpression(const platform::CFDictionary& node, std::int64_t worldId);
  /// The JavaScript literal of a data value: null, a string, a boolean, a
  /// number, or a JSON-parsed array or dictionary; null for anything else.
  static std::string scriptLiteral(const platform::CFTypeRef& value);

 private:
  std::shared_ptr<platform::ContentWorld> preloadWorld_;
  std::weak_ptr<platform::WebView> webView_;
  std::weak_ptr<PreloadBridgeCallHandler> callHandler_;
  std::set<std::int64_t> dynamicallyRegisteredWorldIds_;
};

/// The content world of `worldId` for a bridge whose preload world is
/// `preloadWorld`.
std::shared_ptr<platform::ContentWorld> preloadBridgeContentWorld(
    std::int64_t worldId, const std::shared_ptr<platform::ContentWorld>& preloadWorld);

/// "tovel-bridge-register": registrations and unsubscriptions from the
/// preload world.
class PreloadBridgeRegisterHandler final : public platform::ScriptMessageHandler {
 public:
  explicit PreloadBridgeRegisterHandler(std::shared_ptr<PreloadBridge> bridge);
  const std::shared_ptr<PreloadBridge>& bridge() const { return bridge_; }
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

 private:
  std::shared_ptr<PreloadBridge> bridge_;
};

/// "tovel-bridge": calls and unsubscriptions from the target worlds,
/// answered with a reply object.
class PreloadBridgeCallHandler final : public platform::ScriptMessageHandlerWithReply {
 public:
  /// The reply error of a message that is not a call.
  static constexpr std::string_view invalidPayloadMessage = "Invalid bridge call payload";

  explicit PreloadBridgeCallHandler(std::shared_ptr<PreloadBridge> bridge);
  const std::shared_ptr<PreloadBridge>& bridge() const { return bridge_; }
  void didReceiveScriptMessage(platform::UserContentController& controller, const platform::ScriptMessage& message,
                               ReplyHandler replyHandler) override;

  /// The reply object of a call's outcome.
  static platform::CFDictionaryRef replyObject(const PreloadBridgeCallOutcome& outcome);

 private:
  std::shared_ptr<PreloadBridge> bridge_;
};

/// "tovel-bridge-cb": the preload side invoking a callback of a target world.
class PreloadBridgeCallbackHandler final : public platform::ScriptMessageHandler {
 public:
  PreloadBridgeCallbackHandler(std::weak_ptr<platform::WebView> webView,
                               std::shared_ptr<platform::ContentWorld> preloadWorld);
  std::shared_ptr<platform::WebView> webView() const { return webView_.lock(); }
  const std::shared_ptr<platform::ContentWorld>& preloadWorld() const { return preloadWorld_; }
  std::shared_ptr<platform::ContentWorld> contentWorld(std::int64_t worldId) const;
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

 private:
  std::weak_ptr<platform::WebView> webView_;
  std::shared_ptr<platform::ContentWorld> preloadWorld_;
};

}  // namespace tovel
