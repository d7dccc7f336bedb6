/*
 * Shows progress as a text badge on the application's Dock tile; a recognised mode decides the
 * label, and the number counts only for other modes.
 */
#include "TovelRuntimeCore/Windows/DockProgressBadge.hpp"

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

void setDockProgressBadge(double progress, const std::string& mode) {
  platform::MainActor::assertIsolated();
  const auto& tile = platform::Application::shared()->dockTile();
  if (mode == "none") {
    tile->setBadgeLabel(std::nullopt);
    // Only this mode drops the content view; a negative progress clears just the label.
    tile->setContentView(nullptr);
  } else if (mode == "indeterminate") {
    tile->setBadgeLabel("...");
  } else if (mode == "error") {
    tile->setBadgeLabel("!");
  } else if (mode == "paused") {
    tile->setBadgeLabel("||");
  } else if (progress < 0) {
    tile->setBadgeLabel(std::nullopt);
  } else if (progress > 1) {
    tile->setBadgeLabel("...");
  } else {
    // Truncated, not rounded: 0.456 gives "45%". NaN fails both range tests above and gives "0%".
    tile->setBadgeLabel(std::to_string(ScreenCoordinateSpace::truncatedInteger(progress * 100)) + "%");
  }
  tile->display();
}

}  // namespace tovel
