// PLACEHOLDER (handoff)
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {

void TemplateAppDelegate::handleBackgroundURLDelivery(const platform::Notification&) {}

}  // namespace tovel
