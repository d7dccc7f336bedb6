#pragma once
// The receiver of a page's console lines, posted to the script-message
// handler "logger" as {level, message}: each line goes to the logging
// closure with its level ("warn" and "warning" are warnings; "error",
// "fault" and "fatal" errors; any other text debug). Malformed messages are
// dropped without a word. Main actor only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraLog/Log/EventValues.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace tovel {

class WebViewLogger final : public platform::ScriptMessageHandler {
 public:
  using Logger = std::function<void(pelmora::Log::Level level, const std::string& message)>;

  WebViewLogger(WebViewIdentifier webViewId, Logger logger);

  const WebViewIdentifier& webViewId() const { return webViewId_; }

  /// The level of a page's level text (exact, case-sensitive).
  static pelmora::Log::Level level(std::string_view text);

  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

 private:
  WebViewIdentifier webViewId_;
  Logger logger_;
};

}  // namespace tovel
