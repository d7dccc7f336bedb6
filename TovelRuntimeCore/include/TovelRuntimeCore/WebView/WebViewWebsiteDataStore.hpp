#pragma once
// Which website data store a window's web view uses: a non-empty session
// path or a "persist:" partition gives the persistent store of that
// partition (one per partition name), no partition or an empty one the
// default store, any other partition one non-persistent store shared by
// every web view of that name. Main actor only.

#include <memory>

#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "TovelRuntimeCore/WebView/WebViewPreferences.hpp"

namespace tovel {

std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences);

}  // namespace tovel
