#pragma once
// The one application delegate of a runtime-hosted app; the entry makes it
// the shared application's delegate and keeps it alive.
//
// Still to come here: the launch sequence (log sinks, activity record,
// store update check, the backend's launch, the main menu, waiting for the
// main window), the pending files, URLs and inspector requests, the events
// sent to the backend and the termination handshake. Until then every
// callback is the platform's default, which does nothing.

#include "Platform/Application/ApplicationDelegate.hpp"

namespace tovel {

class TemplateAppDelegate : public platform::ApplicationDelegate {
 public:
  TemplateAppDelegate() = default;
};

}  // namespace tovel
