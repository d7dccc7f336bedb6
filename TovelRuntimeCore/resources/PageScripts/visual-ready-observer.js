// Tells the native side, once per document, that the page shows something
// meaningful: posts `href` (the page URL) and `reason`, which says when it
// was seen: "dom-content-loaded", "character-data" or "dom-mutation" while
// the body is watched, or "window-load" on the scan after load. A page that
// never shows anything posts nothing; the native side has its own time-out.
//
// Meaningful is a text node with non-blank text, or an element that is not
// script, style, metadata or an invisible graphic structure and that has a
// visible box, non-blank text or a meaningful child.
(function () {
  'use strict';
  if (window.__tovelWebViewReadyObserverInstalled) return;
  window.__tovelWebViewReadyObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-webview-ready'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  const TEXT_NODE = 3;
  const ELEMENT_NODE = 1;
  const IGNORED_ELEMENTS = new Set([
    'script', 'style', 'link', 'meta', 'noscript', 'template',
    'clippath', 'defs', 'lineargradient', 'mask', 'metadata', 'path', 'pattern', 'radialgradient', 'stop', 'symbol', 'title',
  ]);
  const setTimeoutFunction = window.setTimeout;
  let observer = null;

  function hasText(text) {
    return /\S/.test(String(text || ''));
  }

  function isMeaningful(node) {
    if (!node) return false;
    if (node.nodeType === TEXT_NODE) return hasText(node.data);
    if (node.nodeType !== ELEMENT_NODE) return false;
    if (IGNORED_ELEMENTS.has(String(node.localName).toLowerCase())) return false;
    const rect = node.getBoundingClientRect();
    if (rect.width > 0 && rect.height > 0) {
      const style = window.getComputedStyle(node);
      if (style.display !== 'none' && style.visibility !== 'hidden') return true;
    }
    if (hasText(node.textContent)) return true;
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (isMeaningful(child)) return true;
    }
    return false;
  }

  function container() {
    return document.body || document.documentElement;
  }

  function hasMeaningfulChild(element) {
    if (!element) return false;
    for (let child = element.firstChild; child; child = child.nextSibling) {
      if (isMeaningful(child)) return true;
    }
    return false;
  }

  function stopObserving() {
    if (observer) observer.disconnect();
    observer = null;
  }

  function post(reason) {
    stopObserving();
    if (window.__tovelWebViewReadySignalSent) return;
    window.__tovelWebViewReadySignalSent = true;
    try {
      handler.postMessage({ href: String(window.location.href), reason });
    } catch (_) {
      // The native side's time-out makes the window ready instead.
    }
  }

  function onMutations(records) {
    try {
      for (const record of records) {
        if (record.type === 'characterData') {
          if (isMeaningful(record.target)) return post('character-data');
        } else if (record.type === 'childList') {
          for (const node of record.addedNodes) {
            if (isMeaningful(node)) return post('dom-mutation');
          }
        }
      }
    } catch (_) {
      // Looked at again with the next change or at load.
    }
    return undefined;
  }

  function start() {
    try {
      if (window.__tovelWebViewReadySignalSent) return;
      if (hasMeaningfulChild(document.body)) return post('dom-content-loaded');
      const root = container();
      if (!root) return;
      observer = new MutationObserver(onMutations);
      observer.observe(root, { childList: true, characterData: true, subtree: true });
    } catch (_) {
      // The scan after load still looks.
    }
    return undefined;
  }

  function afterLoad() {
    setTimeoutFunction.call(window, () => {
      stopObserving();
      try {
        if (!window.__tovelWebViewReadySignalSent && hasMeaningfulChild(container())) post('window-load');
      } catch (_) {
        // Nothing shown: the native side's time-out decides.
      }
    }, 0);
  }

  try {
    window.addEventListener('load', afterLoad, { once: true });
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
    else start();
  } catch (_) {
    // The page goes on; the native side's time-out decides.
  }
})();
