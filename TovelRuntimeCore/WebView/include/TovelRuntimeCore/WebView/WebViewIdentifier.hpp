#pragma once
// The name of a web view and of the window that hosts it: the app's main
// window ("main"), its agent window ("aiAgent"), or a window the backend
// created under a name of its own (`custom`). Two identifiers are the same
// key exactly when their raw values are the same text, so `custom("main")`
// equals `main`.
//
// The two built-in identifiers have pages: on the development server named
// by the runtime root's ".devserverhost" file, else in the runtime root's
// "build" folder. Nothing is cached: every call looks at the file system
// again. Any thread may call; failures become an absent result and a log
// line, never an error.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/URL.hpp"

namespace tovel {

class WebViewIdentifier {
 public:
  enum class Kind { main, aiAgent, custom };

  static WebViewIdentifier main() { return WebViewIdentifier(Kind::main, {}); }
  static WebViewIdentifier aiAgent() { return WebViewIdentifier(Kind::aiAgent, {}); }
  static WebViewIdentifier custom(std::string name) { return WebViewIdentifier(Kind::custom, std::move(name)); }
  /// "main" gives `main`, "aiAgent" gives `aiAgent`, every other text
  /// (also "", "Main") `custom` with that text. Never fails.
  static WebViewIdentifier fromRawValue(std::string_view rawValue);

  Kind kind() const { return kind_; }
  bool isCustom() const { return kind_ == Kind::custom; }
  /// "main", "aiAgent" or the custom text.
  std::string rawValue() const;

  /// The page file of a built-in identifier ("main-window.html",
  /// "ai-agent-window.html"); none for `custom`.
  std::optional<std::string> pageFileName() const;

  /// The identifier's page on the development server named by the host
  /// file, or none.
  std::optional<platform::URL> devServerURL() const;
  /// The identifier's page in the runtime root's "build" folder when that
  /// file exists, or none.
  std::optional<platform::URL> builtPageURL() const;
  /// The start page: the development server's, else the built one, else the
  /// file URL of "/dev/null".
  platform::URL url() const;
  /// The built page's "assets/preload.js" when it exists (only when the
  /// built page itself exists), or none.
  std::optional<std::string> preloadPath() const;

  friend bool operator==(const WebViewIdentifier& a, const WebViewIdentifier& b) {
    return a.rawValue() == b.rawValue();
  }

 private:
  WebViewIdentifier(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

  Kind kind_;
  std::string name_;
};

/// A tag for who handles a request, wrapping one text.
struct RequestHandlerSource {
  std::string rawValue;

  friend bool operator==(const RequestHandlerSource&, const RequestHandlerSource&) = default;
};

}  // namespace tovel

template <>
struct std::hash<tovel::WebViewIdentifier> {
  std::size_t operator()(const tovel::WebViewIdentifier& identifier) const noexcept {
    return std::hash<std::string>{}(identifier.rawValue());
  }
};
