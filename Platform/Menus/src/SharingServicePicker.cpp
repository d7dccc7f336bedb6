#include "Platform/Menus/SharingServicePicker.hpp"

#include <utility>

namespace platform {

namespace {

/// The shown picker, kept alive while it is shown.
std::shared_ptr<SharingServicePicker>& shownSharingPicker() {
  static auto* picker = new std::shared_ptr<SharingServicePicker>;  // alive for the whole process
  return *picker;
}

}  // namespace

std::vector<std::shared_ptr<SharingService>> SharingServicePicker::sharingServices() const {
  return SharingService::sharingServicesForItems(items_);
}

void SharingServicePicker::showRelativeToRect(CGRect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  if (!view) return;
  auto& slot = shownSharingPicker();
  if (slot && slot.get() != this) slot->dismiss();
  positioningView_ = view;
  positioningRect_ = rect;
  preferredEdge_ = preferredEdge;
  shown_ = true;
  slot = shared_from_this();
}

std::shared_ptr<SharingServicePicker> SharingServicePicker::shown() { return shownSharingPicker(); }

void SharingServicePicker::choose(const std::shared_ptr<SharingService>& service) {
  if (!shown_) return;
  // Held until the service has run: closing lets the slot's reference go.
  const auto self = shared_from_this();
  dismiss();
  if (service) service->performWithItems(items_);
}

void SharingServicePicker::dismiss() {
  shown_ = false;
  auto& slot = shownSharingPicker();
  if (slot.get() == this) slot.reset();
}

}  // namespace platform
