// Reports the link under the pointer or the keyboard focus: `url`, the href
// of the closest link around the hovered or focused node, or the empty string
// when there is none. Posts only when it differs from the last URL posted.
// The handler is looked up before every post; without one nothing is posted.
(function () {
  'use strict';
  if (window.__tovelTargetURLObserverInstalled) return;
  window.__tovelTargetURLObserverInstalled = true;

  const TEXT_NODE = 3;
  const queueMicrotaskFunction = window.queueMicrotask;
  let lastPosted = null;

  function linkURL(node) {
    let element = node;
    if (element && element.nodeType === TEXT_NODE) element = element.parentElement;
    if (!element || typeof element.closest !== 'function') return '';
    const link = element.closest('a[href], area[href]');
    if (!link) return '';
    if (typeof link.href === 'string') return link.href;
    try {
      return new URL(link.getAttribute('href'), document.baseURI).href;
    } catch (_) {
      return '';
    }
  }

  function publish(url) {
    if (url === lastPosted) return;
    try {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-target-url'];
      if (!handler) return;
      handler.postMessage({ url });
      lastPosted = url;
    } catch (_) {
      // Posted again at the next event.
    }
  }

  function fromTarget(event) {
    publish(linkURL(event.target));
  }

  try {
    for (const type of ['mouseover', 'mousemove', 'focusin']) window.addEventListener(type, fromTarget, true);
    window.addEventListener('mouseout', (event) => publish(linkURL(event.relatedTarget)), true);
    window.addEventListener('focusout', () => {
      // The element that takes the focus is known only after the event.
      queueMicrotaskFunction.call(window, () => publish(linkURL(document.activeElement)));
    }, true);
    window.addEventListener('blur', (event) => {
      if (event.target === window) publish('');
    }, true);
  } catch (_) {
    // The page goes on unobserved.
  }
})();
