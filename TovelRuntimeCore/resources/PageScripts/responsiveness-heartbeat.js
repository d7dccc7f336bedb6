// Shows the native side that the page's main thread is alive: posts `href`
// (the page URL) and `timestamp` (the page clock, milliseconds since the
// epoch) at install, at "DOMContentLoaded", at "load" and every 500
// milliseconds. The handler is looked up before every beat; a beat without
// one is skipped.
(function () {
  'use strict';
  if (window.__tovelResponsivenessHeartbeatInstalled) return;
  window.__tovelResponsivenessHeartbeatInstalled = true;

  const now = Date.now;

  function beat() {
    try {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-responsiveness-heartbeat'];
      if (!handler) return;
      handler.postMessage({ href: String(window.location.href), timestamp: now.call(Date) });
    } catch (_) {
      // The next beat tries again.
    }
  }

  beat();
  try {
    document.addEventListener('DOMContentLoaded', beat, { once: true });
    window.addEventListener('load', beat, { once: true });
    window.setInterval(beat, 500);
  } catch (_) {
    // The page goes on without beats.
  }
})();
