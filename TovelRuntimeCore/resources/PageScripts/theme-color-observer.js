// Reports the page's theme colour, from the first `meta` named
// "theme-color": `color` as "#RRGGBB", or null when there is none or it is
// not a colour. Posts at install and after every change of a `content` or
// `name` attribute or of children anywhere in the document.
(function () {
  'use strict';
  if (window.__tovelThemeColorObserverInstalled) return;
  window.__tovelThemeColorObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-theme-color'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  let context = null;

  function hexByte(text) {
    const value = Math.min(255, Math.max(0, Math.round(Number(text))));
    const hex = (Number.isFinite(value) ? value : 0).toString(16).toUpperCase();
    return hex.length < 2 ? '0' + hex : hex;
  }

  function normalizedColor(value) {
    const text = String(value === null || value === undefined ? '' : value).trim();
    if (!text) return null;
    if (typeof CSS === 'undefined' || !CSS.supports('color', text)) return null;
    if (!context) context = document.createElement('canvas').getContext('2d');
    if (!context) return null;
    context.fillStyle = '#000000';
    context.fillStyle = text;
    const resolved = String(context.fillStyle).trim();
    if (/^#[0-9a-f]{6}$/i.test(resolved)) return resolved.toUpperCase();
    const functional = /^rgba?\(([^)]*)\)$/i.exec(resolved);
    if (!functional) return null;
    const components = functional[1].split(/[\s,/]+/).filter(Boolean);
    if (components.length < 3) return null;
    return '#' + components.slice(0, 3).map(hexByte).join('');
  }

  function themeColor() {
    const metas = document.getElementsByTagName('meta');
    for (let index = 0; index < metas.length; index += 1) {
      const name = metas[index].getAttribute('name');
      if (name !== null && name.toLowerCase() === 'theme-color') return normalizedColor(metas[index].getAttribute('content'));
    }
    return null;
  }

  function publish() {
    try {
      handler.postMessage({ color: themeColor() });
    } catch (_) {
      // Posted again at the next change.
    }
  }

  publish();
  try {
    new MutationObserver(publish).observe(document, {
      attributes: true,
      attributeFilter: ['content', 'name'],
      childList: true,
      subtree: true,
    });
  } catch (_) {
    // Without an observer the first colour stands.
  }
})();
