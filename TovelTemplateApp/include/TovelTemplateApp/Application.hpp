#pragma once
// The runtime's application class. The entry asks it for the shared
// application object before anything else in the process does, so the one
// application object of every runtime-hosted app is an `Application`.
//
// Still to come here: the About panel options, the login item, the two
// method exchanges installed at launch, the crash-reporting set-up, the
// hot keys and the event handling of the application class. Until then it
// behaves as the platform's application object.

#include <memory>

#include "Platform/Application/Application.hpp"

namespace tovel {

class Application : public platform::Application {
 public:
  Application() = default;
};

/// The shared application object. Stops the process when the shared object
/// exists as another class (the entry makes it an `Application` first).
std::shared_ptr<Application> App();

}  // namespace tovel
