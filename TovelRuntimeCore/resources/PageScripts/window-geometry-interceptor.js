// The page asks, the native side decides: window.moveTo, moveBy, resizeTo
// and resizeBy post the content rectangle the page wants (`x`, `y`, `width`,
// `height`, whole numbers, in screen coordinates) instead of moving the
// window. Only when posting fails does the call reach the original function.
(function () {
  'use strict';
  if (window.__tovelContentBoundsUpdatedObserverInstalled) return;
  window.__tovelContentBoundsUpdatedObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-content-bounds-updated'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  function finite(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function firstFinite(values, fallback) {
    for (const value of values) if (finite(value)) return value;
    return fallback;
  }

  function currentBounds() {
    const root = document.documentElement;
    return {
      x: firstFinite([window.screenX, window.screenLeft], 0),
      y: firstFinite([window.screenY, window.screenTop], 0),
      width: Math.max(1, firstFinite([window.innerWidth, root && root.clientWidth], 1)),
      height: Math.max(1, firstFinite([window.innerHeight, root && root.clientHeight], 1)),
    };
  }

  function position(value) {
    const number = Math.round(Number(value));
    return Number.isFinite(number) ? number : 0;
  }

  function size(value) {
    const number = Math.round(Number(value));
    return Number.isFinite(number) ? Math.max(1, number) : 1;
  }

  function intercept(name, requested) {
    const original = window[name];
    window[name] = function (first, second) {
      let bounds;
      try {
        bounds = requested(currentBounds(), first, second);
        handler.postMessage({ x: position(bounds.x), y: position(bounds.y), width: size(bounds.width), height: size(bounds.height) });
        return undefined;
      } catch (_) {
        if (typeof original === 'function') return original.apply(this, arguments);
        return undefined;
      }
    };
  }

  try {
    intercept('moveTo', (current, x, y) => ({ x: Number(x), y: Number(y), width: current.width, height: current.height }));
    intercept('moveBy', (current, dx, dy) => ({ x: current.x + Number(dx), y: current.y + Number(dy), width: current.width, height: current.height }));
    intercept('resizeTo', (current, width, height) => ({ x: current.x, y: current.y, width: Number(width), height: Number(height) }));
    intercept('resizeBy', (current, dw, dh) => ({ x: current.x, y: current.y, width: current.width + Number(dw), height: current.height + Number(dh) }));
  } catch (_) {
    // The window functions stay as they are.
  }
})();
