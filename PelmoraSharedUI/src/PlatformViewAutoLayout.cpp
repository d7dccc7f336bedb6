/*
 * Removes, activates or deactivates the constraints held by the view itself, leaving those held by
 * its subviews; each function works on a copy, so changes to the view's own list cannot disturb
 * it.
 */
#include "PelmoraSharedUI/PlatformViewAutoLayout.hpp"

#include <vector>

namespace pelmora {

void removeAllConstraints(platform::View& view) {
  const std::vector<std::shared_ptr<platform::LayoutConstraint>> own = view.constraints();
  view.removeConstraints(own);
}

void activateAll(platform::View& view) {
  const std::vector<std::shared_ptr<platform::LayoutConstraint>> own = view.constraints();
  for (const auto& constraint : own) constraint->setActive(true);
}

void deactivateAll(platform::View& view) {
  const std::vector<std::shared_ptr<platform::LayoutConstraint>> own = view.constraints();
  for (const auto& constraint : own) constraint->setActive(false);
}

}  // namespace pelmora
