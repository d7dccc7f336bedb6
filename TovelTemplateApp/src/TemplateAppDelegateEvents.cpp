// PLACEHOLDER (events)
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {

void TemplateAppDelegate::handleWindowWillCloseNotification(const platform::Notification&) {}

}  // namespace tovel
