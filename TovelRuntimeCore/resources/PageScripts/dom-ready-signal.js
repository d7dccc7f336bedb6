// Tells the native side, once per document, that the top document has been
// parsed: posts its URL as `href`.
(function () {
  'use strict';
  if (window.__tovelDomReadySignalSent) return;
  window.__tovelDomReadySignalSent = true;
  try {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-dom-ready'];
    if (!handler) return;
    handler.postMessage({ href: String(window.location.href) });
  } catch (_) {
    // The page goes on without the signal.
  }
})();
