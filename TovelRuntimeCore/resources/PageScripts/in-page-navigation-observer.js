// Reports navigations that stay in the document: history.pushState and
// replaceState, hash changes and history traversal. Whenever the frame's URL
// differs from the last one seen, posts the frame's metadata: `href` (the new
// URL) and, in a sub-frame, `parentHref` (left out when the parent is of
// another origin) and `framePath` (the frame's index among its parent's
// frames at each level from the top down, left out when an index cannot be
// found).
(function () {
  'use strict';
  if (window.__tovelInPageNavigationObserverInstalled) return;
  window.__tovelInPageNavigationObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-in-page-navigation'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  function frameIndex(frame) {
    const parent = frame.parent;
    const frames = parent.frames || parent;
    const count = frames.length;
    for (let index = 0; index < count; index += 1) {
      if (frames[index] === frame) return index;
    }
    return -1;
  }

  function frameMetadata() {
    const metadata = { href: String(window.location.href) };
    if (window.self === window.top) return metadata;
    try {
      metadata.parentHref = String(window.parent.location.href);
    } catch (_) {
      // A parent of another origin keeps its URL to itself.
    }
    try {
      const path = [];
      for (let frame = window; frame !== frame.top; frame = frame.parent) {
        const index = frameIndex(frame);
        if (index < 0) return metadata;
        path.unshift(index);
      }
      metadata.framePath = path;
    } catch (_) {
      // Without a path the native side finds the frame by its URL.
    }
    return metadata;
  }

  let lastHref = String(window.location.href);

  function check() {
    try {
      const href = String(window.location.href);
      if (href === lastHref) return;
      lastHref = href;
      handler.postMessage(frameMetadata());
    } catch (_) {
      // The navigation goes on unreported.
    }
  }

  const queueMicrotaskFunction = typeof window.queueMicrotask === 'function' ? window.queueMicrotask : null;
  const setTimeoutFunction = window.setTimeout;
  function scheduleCheck() {
    if (queueMicrotaskFunction) queueMicrotaskFunction.call(window, check);
    else setTimeoutFunction.call(window, check, 0);
  }

  function wrapHistoryMethod(name) {
    const original = window.history[name];
    if (typeof original !== 'function') return;
    window.history[name] = function () {
      const result = original.apply(this, arguments);
      scheduleCheck();
      return result;
    };
  }

  try {
    wrapHistoryMethod('pushState');
    wrapHistoryMethod('replaceState');
    window.addEventListener('hashchange', check, true);
    window.addEventListener('popstate', check, true);
  } catch (_) {
    // A page that locked its history keeps it unobserved.
  }
})();
