#pragma once
// The session broker's service name: the main application's identity with
// the component "link-broker" appended ("app.tovel.macos.main.link-broker").
// The broker's launch agent carries the same text as its label.

#include <string>

namespace tovel {

/// The broker's service name. The main application's identity must be set
/// (the runtime entry sets it at start-up).
std::string brokerServiceName();

}  // namespace tovel
