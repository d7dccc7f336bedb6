/*
 * Posts web view load results to the default notification center. Both functions send the
 * identifier as the notification's object, so observers can tell which web view is meant.
 */
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"

#include "Platform/Notifications/NotificationCenter.hpp"

namespace tovel {

void postWebViewBecameReady(const WebViewIdentifier& identifier) {
  platform::NotificationCenter::defaultCenter()->post(WebViewLoadNotifications::didBecomeReady,
                                                      platform::NotificationObject::value(identifier));
}

void postWebViewFailedToLoad(const WebViewIdentifier& identifier, const platform::Error& error) {
  platform::UserInfo userInfo;
  // Observers of the failure must read the error under this same key; the ready notification
  // carries no user info.
  userInfo.set("error", error);
  platform::NotificationCenter::defaultCenter()->post(WebViewLoadNotifications::didFailToLoad,
                                                      platform::NotificationObject::value(identifier), userInfo);
}

}  // namespace tovel
