#pragma once
// The runtime's only door: the launcher calls `startWithAppBundle` once, on
// the main thread, before anything in the process asked for the shared
// application object, and then runs the application's event loop.
//
// The start fixes the process-wide build identity (flavor "Production",
// build number 0, version 0.14.1.0, the app's identity from its bundle
// identifier, the main application's identity "app.tovel.macos.main"),
// records the runtime bundle and the app bundle in `TovelRuntimeContext`,
// makes the shared application object an `Application` and installs the one
// `TemplateAppDelegate`. An app bundle without a usable identifier cannot
// run: the start shows a critical alert and ends the process with status 1.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/Bundle.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {

class TovelRuntimeEntry {
 public:
  TovelRuntimeEntry() = default;

  /// The start as the launcher calls it: makes the app's bundle this copy's
  /// main bundle, records where the runtime's library lies (its real path,
  /// as the launcher checked it), then `startWithAppBundle`.
  static void startWithAppBundlePath(const std::filesystem::path& appBundle,
                                     const std::filesystem::path& runtimeLibrary);
  /// The nine start steps for `appBundle`.
  static void startWithAppBundle(const std::shared_ptr<platform::Bundle>& appBundle);

  /// The delegate the start installed, kept for the life of the process.
  static std::shared_ptr<TemplateAppDelegate> delegate();

  /// How the start ends the process after the identifier alert: flushes the
  /// output streams and leaves at once, running no static destructor.
  /// Tests install their own (an empty function restores this one); when it
  /// returns, the start returns having set nothing further.
  static void setProcessExit(std::function<void(int status)> exit);
  /// Forgets the delegate (for tests).
  static void reset();

 private:
  /// `appBundlePath` names the app in the alert when its bundle cannot run.
  static void start(const std::shared_ptr<platform::Bundle>& appBundle, const std::string& appBundlePath);
};

}  // namespace tovel
