// PLACEHOLDER (winops): appearance; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

// Answers the manager's appearance calls with fixed results and touches no window. The setters
// return without looking up the identifier, so an unknown one is not reported. The queries give
// the same answer for every window: an empty optional for the colour and for the traffic light
// position, and `default` for the animation behaviour.
void DynamicWindowManager::setVibrancy(const std::string&, const std::optional<std::string>&) {}
void DynamicWindowManager::setBackgroundMaterial(const std::string&, const std::string&) {}
void DynamicWindowManager::setBackgroundColor(const std::string&, const std::string&) {}
// An empty optional stands for "no colour", so callers must test the result before reading it.
std::optional<platform::Color> DynamicWindowManager::color(const std::string&) { return std::nullopt; }
std::string DynamicWindowManager::hexString(const platform::Color&) { return "#FFFFFF"; }
void DynamicWindowManager::setOpacity(const std::string&, double) {}
void DynamicWindowManager::setTrafficLightPosition(const std::string&, double, double) {}
std::optional<platform::CGPoint> DynamicWindowManager::trafficLightPosition(const std::string&) const {
  return std::nullopt;
}
void DynamicWindowManager::applyWindowButtonPosition(DynamicWindowHosting&) {}
void DynamicWindowManager::setWindowButtonVisibility(const std::string&, bool) {}
void DynamicWindowManager::setRepresentedFilename(const std::string&, const std::string&) {}
void DynamicWindowManager::setDocumentEdited(const std::string&, bool) {}
std::string DynamicWindowManager::animationBehaviorName(const std::string&) const { return "default"; }
void DynamicWindowManager::applyWindowType(const std::string&, DynamicWindowType) {}

}  // namespace tovel
