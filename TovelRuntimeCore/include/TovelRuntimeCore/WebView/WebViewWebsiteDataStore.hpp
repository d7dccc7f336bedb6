#pragma once
// Which website data store a window's web view uses: a non-empty session
// path or a "persist:" partition gives the persistent store of that
// partition (one per partition name), no partition or an empty one the
// default store, any other partition one non-persistent store shared by
// every web view of that name. The session's proxy settings (else the
// preferences') replace the store's proxies: "proxyRules" entries
// ("[scheme=][socks5://|http://]host:port", separated by ";" or ","), with
// the "proxyBypassRules" hosts reached directly; the "direct" and "system"
// modes connect directly. Main actor only.

#include <memory>

#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "TovelRuntimeCore/WebView/WebViewPreferences.hpp"

namespace tovel {

std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences);
/// The store alone, its proxies left as they are.
std::shared_ptr<platform::WebsiteDataStore> selectedWebsiteDataStore(const WebViewPreferences& preferences);

}  // namespace tovel
