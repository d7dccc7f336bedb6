#pragma once
// The engine settings a web view controller makes past the engine's public
// interface while it builds its web view: the one process pool every web
// view of the process shares, the private preferences the runtime's pages
// rely on (idle callbacks, a rendering rate near 60 frames per second) and
// the view's background (transparent, opaque white, or the system's
// appearance where the platform's feature level offers it).
//
//   configuration->setProcessPool(sharedWebViewProcessPool());   // null: the engine's default pool
//   ... make the view ...
//   configurePelmoraMatchedWebPreferences(*view);
//   configureStandardBackground(*view, /*forceOpaqueBackground=*/false);
//
// None of them throws: a private facility the engine lacks or that fails is
// logged as a warning (submitted to crash reporting under its own
// identifiers) and the view keeps the engine's default for that setting.
// Main actor only.

#include <memory>

#include "Platform/Color/Color.hpp"
#include "Platform/WebKit/ProcessPool.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace tovel {

/// The user default that runs every page in one web-content process; true
/// when absent.
inline constexpr const char* useSingleWebProcessDefaultsKey = "pelmora_useSingleWebProcess";

/// A new pool whose pages share one web-content process when
/// `usesSingleWebProcess`; null, after the warning "Failed to initialize
/// WebView process pool for single-process mode", when the engine cannot
/// make one.
std::shared_ptr<platform::ProcessPool> makeProcessPool(bool usesSingleWebProcess);

/// The pool every web view of the process uses: made at the first call with
/// the user default "pelmora_useSingleWebProcess" and never replaced, also
/// when making it failed (then null for good).
std::shared_ptr<platform::ProcessPool> sharedWebViewProcessPool();

/// Switches on the engine's idle callbacks and its rendering rate near 60
/// frames per second (the first such feature it lists; none listed: nothing
/// and no log) on the view's preferences.
void configurePelmoraMatchedWebPreferences(platform::WebView& webView);

/// The view draws no background; under-page and layer backgrounds are
/// clear; from feature level 26 on its preferences use the system's
/// appearance.
void configureTransparentBackground(platform::WebView& webView);

/// With `forceOpaqueBackground` the view draws an opaque white background
/// at every feature level. Otherwise, from feature level 26 on, it stops
/// drawing its own background and its preferences use the system's
/// appearance; below 26 nothing changes.
void configureStandardBackground(platform::WebView& webView, bool forceOpaqueBackground);

/// The colours the backgrounds are set to.
platform::Color clearBackgroundColor();
platform::Color opaqueWhiteBackgroundColor();

}  // namespace tovel
