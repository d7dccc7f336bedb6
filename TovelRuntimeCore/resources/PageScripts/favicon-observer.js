// Reports the page's icons: every `link` whose rel names "icon" (also
// "shortcut icon"), its href resolved against the document's base URL, in
// document order without repeats. Posts `href` (the page URL) and `favicons`
// when the list is non-empty and differs from the last one posted; looks
// again whenever links, their href or rel, or anything else under the head
// change.
(function () {
  'use strict';
  if (window.__tovelPageFaviconObserverInstalled) return;
  window.__tovelPageFaviconObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-page-favicons'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  const stringify = JSON.stringify;
  let lastPosted = null;

  function favicons() {
    const icons = [];
    const links = document.getElementsByTagName('link');
    for (let index = 0; index < links.length; index += 1) {
      const link = links[index];
      const rel = String(link.getAttribute('rel') || '').toLowerCase().split(/\s+/);
      if (!rel.includes('icon')) continue;
      const href = String(link.getAttribute('href') || '').trim();
      if (!href) continue;
      let resolved;
      try {
        resolved = new URL(href, document.baseURI).href;
      } catch (_) {
        continue;
      }
      if (resolved && !icons.includes(resolved)) icons.push(resolved);
    }
    return icons;
  }

  function publish() {
    try {
      const icons = favicons();
      if (icons.length === 0) return;
      const text = stringify(icons);
      if (text === lastPosted) return;
      handler.postMessage({ href: String(window.location.href), favicons: icons });
      lastPosted = text;
    } catch (_) {
      // Tried again at the next change.
    }
  }

  publish();
  try {
    const root = document.head || document.documentElement;
    if (root) {
      new MutationObserver(publish).observe(root, {
        attributes: true,
        attributeFilter: ['href', 'rel'],
        childList: true,
        subtree: true,
      });
    }
  } catch (_) {
    // Without an observer the first list stands.
  }
})();
