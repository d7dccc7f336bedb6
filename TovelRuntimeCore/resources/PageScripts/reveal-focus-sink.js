// Gives the page a harmless place for keyboard focus before its window first
// shows. Native code runs `window.__tovelPrepareInitialRevealFocus?.();` and
// reads the answer only for its log: "existing-focus" when the page has
// focused something of its own, "missing-sink" when the document has neither
// body nor root element, "sink-focused" or "focus-not-applied".
//
// The sink is an invisible 1x1 element fixed at the top-left corner, made and
// prepended to the body (or the root element) the first time it is needed.
(function () {
  'use strict';
  if (window.__tovelInitialRevealFocusInstalled) return;
  window.__tovelInitialRevealFocusInstalled = true;

  const SINK_ID = '__tovel-initial-reveal-focus-sink';
  let sinkElement = null;

  function sink() {
    if (sinkElement && sinkElement.isConnected) return sinkElement;
    const parent = document.body || document.documentElement;
    if (!parent) return null;
    // An HTML element even in an XML document, so that it can take focus.
    const element = document.createElementNS('http://www.w3.org/1999/xhtml', 'div');
    element.id = SINK_ID;
    element.tabIndex = -1;
    element.setAttribute('aria-hidden', 'true');
    element.style.cssText =
      'position: fixed; top: 0; left: 0; width: 1px; height: 1px; opacity: 0; pointer-events: none; ' +
      'outline: none; border: 0; padding: 0; margin: 0; overflow: hidden; z-index: -1;';
    parent.insertBefore(element, parent.firstChild);
    sinkElement = element;
    return element;
  }

  window.__tovelPrepareInitialRevealFocus = function () {
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused !== document.documentElement && focused !== sinkElement) {
      return 'existing-focus';
    }
    const element = sink();
    if (!element) return 'missing-sink';
    try {
      element.focus({ preventScroll: true });
    } catch (_) {
      element.focus();
    }
    return document.activeElement === element ? 'sink-focused' : 'focus-not-applied';
  };
})();
