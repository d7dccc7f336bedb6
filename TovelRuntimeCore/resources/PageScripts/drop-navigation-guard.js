// Keeps a dropped file or link from navigating the page away, for windows
// that do not allow navigation on drop. The default action of "dragover"
// and "drop" is cancelled when the drag carries files or something that
// reads as an absolute URL; the page's own drag handlers still run, and
// plain text or other payloads behave as usual.
(function () {
  'use strict';
  try {
    if (window.__tovelDropNavigationGuardInstalled) return;
    window.__tovelDropNavigationGuardInstalled = true;
  } catch (_) {
    return;
  }

  const URL_TYPES = ['text/uri-list', 'url', 'text/x-moz-url', 'public.url', 'public.file-url'];
  const ABSOLUTE_URL = /^(?:[a-z][a-z0-9+.-]*:|\/\/)/i;
  const DOMParserClass = window.DOMParser;

  function lowerCasedTypes(dataTransfer) {
    const types = [];
    const list = dataTransfer.types;
    if (!list) return types;
    for (let i = 0; i < list.length; i += 1) {
      if (typeof list[i] === 'string') types.push(list[i].toLowerCase());
    }
    return types;
  }

  function readData(dataTransfer, type) {
    try {
      const data = dataTransfer.getData(type);
      return typeof data === 'string' ? data : '';
    } catch (_) {
      return '';
    }
  }

  function hasFilePayload(dataTransfer, types) {
    if (dataTransfer.files && dataTransfer.files.length > 0) return true;
    const items = dataTransfer.items;
    if (items) {
      for (let i = 0; i < items.length; i += 1) {
        if (items[i] && items[i].kind === 'file') return true;
      }
    }
    return types.includes('files');
  }

  function firstURLLine(text) {
    for (const line of text.split(/\r\n|\r|\n/)) {
      const trimmed = line.trim();
      if (trimmed === '' || trimmed.startsWith('#')) continue;
      return trimmed;
    }
    return '';
  }

  // While the drag moves over the page its data is unreadable; the link
  // types alone then count, or the drop would never reach the page and the
  // engine would open the link.
  function hasLinkPayload(dataTransfer, types, dataIsProtected) {
    for (const type of URL_TYPES) {
      if (!types.includes(type)) continue;
      const data = readData(dataTransfer, type);
      if (data === '' && dataIsProtected) return true;
      if (ABSOLUTE_URL.test(firstURLLine(data))) return true;
    }
    if (types.includes('text/html') && DOMParserClass) {
      const html = readData(dataTransfer, 'text/html');
      if (html) {
        try {
          const parsed = new DOMParserClass().parseFromString(html, 'text/html');
          if (parsed.querySelector('[href], [src]')) return true;
        } catch (_) {
          // Unparsable markup carries no link.
        }
      }
    }
    if (types.includes('text/plain')) {
      if (ABSOLUTE_URL.test(readData(dataTransfer, 'text/plain').trim())) return true;
    }
    return false;
  }

  function guard(event) {
    try {
      const dataTransfer = event.dataTransfer;
      if (!dataTransfer) return;
      const types = lowerCasedTypes(dataTransfer);
      const dataIsProtected = event.type === 'dragover';
      if (hasFilePayload(dataTransfer, types) || hasLinkPayload(dataTransfer, types, dataIsProtected)) {
        event.preventDefault();
      }
    } catch (_) {
      // An unreadable drag keeps its default handling.
    }
  }

  window.addEventListener('dragover', guard, true);
  window.addEventListener('drop', guard, true);
})();
