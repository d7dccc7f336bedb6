// Reports the pointer's cursor over the page as the native side names it:
// `type`, from the computed cursor of the hovered element. Posts only when it
// differs from the last type posted. The handler is looked up before every
// post; without one nothing is posted.
(function () {
  'use strict';
  if (window.__tovelCursorChangedObserverInstalled) return;
  window.__tovelCursorChangedObserverInstalled = true;

  const TEXT_NODE = 3;
  const DEFAULTS = ['', 'auto', 'initial', 'inherit', 'unset'];
  const RENAMED = { pointer: 'hand', 'all-scroll': 'move', 'no-drop': 'nodrop' };
  const KNOWN = [
    'pointer', 'crosshair', 'hand', 'text', 'wait', 'help', 'e-resize', 'n-resize', 'ne-resize', 'nw-resize',
    's-resize', 'se-resize', 'sw-resize', 'w-resize', 'ns-resize', 'ew-resize', 'nesw-resize', 'nwse-resize',
    'col-resize', 'row-resize', 'move', 'vertical-text', 'cell', 'context-menu', 'alias', 'progress', 'copy',
    'none', 'not-allowed', 'zoom-in', 'zoom-out', 'grab', 'grabbing', 'default',
  ];
  const getComputedStyleFunction = window.getComputedStyle;
  let lastPosted = null;

  function cursorType(cursor) {
    const text = String(cursor || '').trim();
    if (DEFAULTS.includes(text.toLowerCase())) return 'default';
    const entries = text.split(',');
    const word = entries[entries.length - 1].trim().split(/\s+/)[0].toLowerCase();
    if (Object.prototype.hasOwnProperty.call(RENAMED, word)) return RENAMED[word];
    return KNOWN.includes(word) ? word : 'default';
  }

  function publish(node) {
    try {
      let element = node;
      if (element && element.nodeType === TEXT_NODE) element = element.parentElement;
      if (!element || element.nodeType !== 1) return;
      const type = cursorType(getComputedStyleFunction.call(window, element).cursor);
      if (type === lastPosted) return;
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-cursor-changed'];
      if (!handler) return;
      handler.postMessage({ type });
      lastPosted = type;
    } catch (_) {
      // Posted again at the next event.
    }
  }

  try {
    window.addEventListener('mousemove', (event) => publish(event.target), true);
    window.addEventListener('mouseover', (event) => publish(event.target), true);
    window.addEventListener('mouseout', (event) => publish(event.relatedTarget), true);
  } catch (_) {
    // The page goes on unobserved.
  }
})();
