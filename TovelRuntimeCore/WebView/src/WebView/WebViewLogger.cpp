/*
 * Receives log messages posted by page scripts and forwards them to the logger function given at
 * construction. A message must be a dictionary with string entries "level" and "message"; anything
 * else is dropped silently.
 */
#include "TovelRuntimeCore/WebView/WebViewLogger.hpp"

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace tovel {

WebViewLogger::WebViewLogger(WebViewIdentifier webViewId, Logger logger)
    : webViewId_(std::move(webViewId)), logger_(std::move(logger)) {}

// Matching is case-sensitive, and unknown words, such as "log" or "INFO", fall back to debug
// instead of losing the message.
pelmora::Log::Level WebViewLogger::level(std::string_view text) {
  using pelmora::Log::Level;
  if (text == "info") return Level::info;
  if (text == "warn" || text == "warning") return Level::warning;
  if (text == "error" || text == "fault" || text == "fatal") return Level::error;
  return Level::debug;
}

void WebViewLogger::didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) {
  const auto body = platform::cfCast<platform::CFDictionary>(message.body);
  if (!body) return;
  const auto level = platform::cfCast<platform::CFString>(body->get("level"));
  const auto text = platform::cfCast<platform::CFString>(body->get("message"));
  if (!level || !text) return;
  // An empty logger function would throw when called, hence the test.
  if (logger_) logger_(WebViewLogger::level(level->string()), text->string());
}

}  // namespace tovel
