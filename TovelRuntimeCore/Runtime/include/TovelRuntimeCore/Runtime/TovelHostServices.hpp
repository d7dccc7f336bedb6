#pragma once
// The application host's services that the runtime core calls without
// knowing how they are carried out: running a modal alert, opening a URL in
// another application, and ending the application. Each is one replaceable
// hook, so a desktop backend installs the real alert and termination and
// tests script them.
//
//   TovelAlert alert{.messageText = "...", .informativeText = "...", .style = TovelAlert::Style::critical,
//                    .buttons = {"Update", "Quit"}};
//   std::size_t pressed = co_await TovelHostServices::runModal(alert);   // on the main actor
//   TovelHostServices::terminate();
//
// Without an installed presenter an alert runs as the platform's modal alert
// (`platform::Alert`), which a desktop backend shows and which, headless,
// answers from its test script or with its first button. Without an
// installed opener a URL is opened by the workspace, which runs "xdg-open"
// with the URL as its one argument (no shell). Without an installed
// terminator the main run loop is stopped, so that the program's main
// returns and shuts down in order.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

/// A modal alert.
struct TovelAlert {
  enum class Style { warning, informational, critical };

  std::string messageText;
  std::string informativeText;
  Style style = Style::warning;
  /// The buttons, first (the default one) to last; at least one.
  std::vector<std::string> buttons;
  /// Whether the application asks for the user's attention (the critical
  /// request) before running it.
  bool requestsCriticalAttention = false;

  friend bool operator==(const TovelAlert&, const TovelAlert&) = default;
};

class TovelHostServices {
 public:
  TovelHostServices() = delete;

  /// Runs an alert until a button ends it: the index of that button. Called
  /// on the main actor.
  using AlertPresenter = std::function<platform::Async<std::size_t>(TovelAlert)>;
  /// Opens a URL in the application that handles it; whether it did.
  using URLOpener = std::function<bool(const platform::URL&)>;
  /// Ends the application. Called on the main actor.
  using Terminator = std::function<void()>;

  /// Installs a hook (an empty one restores the default).
  static void setAlertPresenter(AlertPresenter presenter);
  static void setURLOpener(URLOpener opener);
  static void setTerminator(Terminator terminator);

  /// Activates the application and runs `alert` modally; main actor.
  static platform::Async<std::size_t> runModal(TovelAlert alert);
  /// Opens `url`: whether it was opened. Throws as the workspace does when
  /// no opener is installed and "xdg-open" is missing.
  static platform::Async<bool> open(platform::URL url);
  /// Ends the application; main actor.
  static void terminate();
};

}  // namespace tovel
