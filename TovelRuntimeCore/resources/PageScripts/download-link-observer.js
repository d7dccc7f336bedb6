// Tells the native side the file name a download link asks for, before the
// download starts: on a click inside a link with a non-empty `download`
// attribute, posts `url` (the link's URL) and `suggestedFilename` (the
// attribute, trimmed). The handler is looked up before every post; without
// one nothing is posted.
(function () {
  'use strict';
  if (window.__tovelDownloadActionObserverInstalled) return;
  window.__tovelDownloadActionObserverInstalled = true;

  const TEXT_NODE = 3;

  window.addEventListener('click', (event) => {
    try {
      let element = event.target;
      if (element && element.nodeType === TEXT_NODE) element = element.parentElement;
      if (!element || typeof element.closest !== 'function') return;
      const link = element.closest('a[href][download], area[href][download]');
      if (!link) return;
      const suggestedFilename = String(link.getAttribute('download') || '').trim();
      if (!suggestedFilename || !String(link.getAttribute('href') || '').trim()) return;
      const url = typeof link.href === 'string' ? link.href : new URL(link.getAttribute('href'), document.baseURI).href;
      if (!url) return;
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-download-action'];
      if (!handler) return;
      handler.postMessage({ url, suggestedFilename });
    } catch (_) {
      // The click goes on; the download keeps its default name.
    }
  }, true);
})();
