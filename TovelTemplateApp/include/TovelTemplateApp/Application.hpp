#pragma once
// The runtime's application class. The entry asks it for the shared
// application object before anything else in the process does, so the one
// application object of every runtime-hosted app is an `Application`.
//
// PLACEHOLDER (appclass): the About panel, the login item, the Dock
// presence, the hot keys and the set-up operations below are filled in.

#include <memory>

#include "Platform/Application/Application.hpp"

namespace tovel {

class Application : public platform::Application {
 public:
  Application() = default;

  /// The system-log sink's settings from the user defaults and the flavor.
  static void setUpSystemLog();
  /// The app's rotating log file as the file sink.
  static void setUpFileLog();
  /// The crash-reporting sink, unless the user opted out.
  static void setUpSentry();
  /// Log calls hand their records to the sink queue from now on.
  static void setUpAsyncLogging();
  /// The two one-time method exchanges the runtime needs.
  static void unsafeSwizzle();
};

/// The shared application object. Stops the process when the shared object
/// exists as another class (the entry makes it an `Application` first).
std::shared_ptr<Application> App();

}  // namespace tovel
