// Reports whether an element of the page is in fullscreen: posts
// `fullscreen` and `href` (the page URL) shortly after install and whenever
// the state changes, and `fullscreen` false when the page goes away while it
// was in fullscreen.
(function () {
  'use strict';
  if (window.__tovelHTMLFullscreenObserverInstalled) return;
  window.__tovelHTMLFullscreenObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-html-fullscreen'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  let lastPosted = null;

  function post(fullscreen) {
    try {
      handler.postMessage({ fullscreen, href: String(window.location.href) });
      lastPosted = fullscreen;
    } catch (_) {
      // Posted again at the next change.
    }
  }

  function isFullscreen() {
    return !!(document.fullscreenElement || document.webkitFullscreenElement);
  }

  function publish() {
    const fullscreen = isFullscreen();
    if (fullscreen === lastPosted) return;
    post(fullscreen);
  }

  try {
    document.addEventListener('fullscreenchange', publish, true);
    document.addEventListener('webkitfullscreenchange', publish, true);
    window.addEventListener('pagehide', () => {
      if (lastPosted === true) post(false);
    }, true);
    window.setTimeout(publish, 0);
  } catch (_) {
    // The page goes on unobserved.
  }
})();
