// Gives the app's page code `window.__tovelSignalMainRendererReady()`, to
// call when its main renderer is ready: the first call in a document posts
// `href` (the page URL). Without the native handler the call does nothing.
(function () {
  'use strict';
  if (window.__tovelSignalMainRendererReadyInstalled) return;
  window.__tovelSignalMainRendererReadyInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-main-renderer-ready'];
  } catch (_) {
    handler = undefined;
  }

  window.__tovelSignalMainRendererReady = function () {
    if (!handler || window.__tovelMainRendererReadySignalSent) return;
    window.__tovelMainRendererReadySignalSent = true;
    try {
      handler.postMessage({ href: String(window.location.href) });
    } catch (_) {
      // The native side's time-out makes the window ready instead.
    }
  };
})();
