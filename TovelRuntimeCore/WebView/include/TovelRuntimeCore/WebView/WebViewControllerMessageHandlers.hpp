#pragma once
// The script-message handlers a web view controller registers: the page-call
// handler of "pelmora" and "tovel-ipc", and the page-signal handler of the
// signal names. Each holds its controller weakly and does nothing once the
// controller is gone. Main actor only.

#include <array>
#include <memory>
#include <string_view>

#include "Platform/WebKit/UserContentController.hpp"

namespace tovel {

class WebViewController;

/// The page-call handler: a body that is a JSON object (a dictionary with
/// text keys) goes, in a new main-actor task, to the controller's
/// `handlePelmoraMessage` with its frame, world and answer road; any other
/// body is ignored. Its answers go into the page's top-level document.
class WebViewScriptMessageHandler final : public platform::ScriptMessageHandler {
 public:
  explicit WebViewScriptMessageHandler(std::weak_ptr<WebViewController> controller)
      : controller_(std::move(controller)) {}
  void didReceiveScriptMessage(platform::UserContentController& contentController,
                               const platform::ScriptMessage& message) override;
  bool answersInPage() const override { return true; }

 private:
  std::weak_ptr<WebViewController> controller_;
};

/// The page-signal handler: a message under one of `signalNames` goes to the
/// controller's `handlePageSignal` at once (with its frame for the
/// sub-frame lifecycle, in-page navigation and context menu signals); any
/// other name is ignored.
class WebViewReadyMessageHandler final : public platform::ScriptMessageHandler {
 public:
  static constexpr std::array<std::string_view, 18> signalNames = {
      "tovel-dom-ready",          "tovel-subframe-lifecycle",       "tovel-page-favicons",
      "tovel-in-page-navigation", "tovel-content-bounds-updated",   "tovel-html-fullscreen",
      "tovel-preferred-size",     "tovel-responsiveness-heartbeat", "tovel-console-message",
      "tovel-media-state",        "tovel-theme-color",              "tovel-target-url",
      "tovel-cursor-changed",     "tovel-context-menu",             "tovel-download-action",
      "tovel-webview-ready",      "tovel-main-renderer-ready",      "tovel-preload-error"};

  explicit WebViewReadyMessageHandler(std::weak_ptr<WebViewController> controller)
      : controller_(std::move(controller)) {}
  void didReceiveScriptMessage(platform::UserContentController& contentController,
                               const platform::ScriptMessage& message) override;

 private:
  std::weak_ptr<WebViewController> controller_;
};

}  // namespace tovel
