#include "Platform/Application/ApplicationSystem.hpp"

#include "Platform/InstalledBackend.hpp"

namespace platform {

namespace {

using ApplicationSystemSlot = InstalledBackend<ApplicationSystem, HeadlessApplicationSystem>;

}  // namespace

std::shared_ptr<ApplicationSystem> ApplicationSystem::current() { return ApplicationSystemSlot::current(); }

void ApplicationSystem::install(std::shared_ptr<ApplicationSystem> system) {
  ApplicationSystemSlot::install(std::move(system));
}

void HeadlessApplicationSystem::activate(Application&, bool) {
  Workspace::shared().activate(RunningApplication::current());
}

void HeadlessApplicationSystem::hide(Application& application) {
  // No windows to take away: the program only stops being active.
  if (application.isActive()) Workspace::shared().activate(nullptr);
}

// Nothing is shown without a desktop: the application object keeps what was
// asked, for tests to read back.
void HeadlessApplicationSystem::unhide(Application&) {}

void HeadlessApplicationSystem::userAttentionRequestsChanged(Application&, const std::vector<UserAttentionRequest>&) {}

void HeadlessApplicationSystem::showAboutPanel(Application&, const AboutPanelOptions&) {}

}  // namespace platform
