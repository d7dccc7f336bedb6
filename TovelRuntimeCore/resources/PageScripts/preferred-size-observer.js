// Reports the size the page's content wants: the largest of the root
// element's and the body's scroll, offset and client sizes and the window's
// inner size, rounded up, at least 1. Measures at most once per zero-delay
// timer after any resize, mutation, load or window resize, and posts `width`
// and `height` when either differs from the last pair posted.
(function () {
  'use strict';
  if (window.__tovelPreferredSizeObserverInstalled) return;
  window.__tovelPreferredSizeObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-preferred-size'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  const setTimeoutFunction = window.setTimeout;
  let lastWidth = 0;
  let lastHeight = 0;
  let pending = false;

  function largest(values) {
    let result = 0;
    for (const value of values) {
      if (typeof value === 'number' && Number.isFinite(value) && value > result) result = value;
    }
    return Math.max(1, Math.ceil(result));
  }

  function measure() {
    pending = false;
    try {
      const root = document.documentElement;
      const body = document.body;
      const elements = [root, body].filter(Boolean);
      const width = largest(elements.flatMap((e) => [e.scrollWidth, e.offsetWidth, e.clientWidth]).concat(window.innerWidth));
      const height = largest(elements.flatMap((e) => [e.scrollHeight, e.offsetHeight, e.clientHeight]).concat(window.innerHeight));
      if (width === lastWidth && height === lastHeight) return;
      handler.postMessage({ width, height });
      lastWidth = width;
      lastHeight = height;
    } catch (_) {
      // Measured again at the next request.
    }
  }

  function request() {
    if (pending) return;
    pending = true;
    setTimeoutFunction.call(window, measure, 0);
  }

  // Kept on the window so that the observers live as long as the document.
  const observers = [];
  window.__tovelPreferredSizeObservers = observers;

  try {
    if (typeof ResizeObserver === 'function') {
      const resizeObserver = new ResizeObserver(request);
      observers.push(resizeObserver);
      if (document.documentElement) resizeObserver.observe(document.documentElement);
      if (document.body) {
        resizeObserver.observe(document.body);
      } else {
        document.addEventListener('DOMContentLoaded', () => {
          if (document.body) resizeObserver.observe(document.body);
        }, { once: true });
      }
    }
    if (document.documentElement) {
      const mutationObserver = new MutationObserver(request);
      observers.push(mutationObserver);
      mutationObserver.observe(document.documentElement, { attributes: true, childList: true, characterData: true, subtree: true });
    }
    window.addEventListener('load', request);
    window.addEventListener('resize', request);
    document.addEventListener('DOMContentLoaded', request);
  } catch (_) {
    // Whatever was set up before the failure keeps working.
  }
  request();
})();
