// Collects the page's window-drag areas and sends them to the native window.
//
// A page marks drag areas with the class "drag-region" or the CSS property
// app-region (also -webkit-app-region) set to drag, and cuts areas out again
// with the class "no-drag" or app-region: no-drag; controls (buttons, fields,
// links, focusable elements, ...) never drag the window. Each pass measures
// those elements in viewport pixels and, when the list differs from the last
// one sent, posts it to "tovel-ipc" as a call of "window.setDragRegions".
// Passes run at install and then at most once per animation frame after DOM
// changes, scrolling, resizing, loads, transitions, animations and fonts.
(function () {
  'use strict';
  try {
    if (window.__tovelDragRegionsInitialized) return;
    window.__tovelDragRegionsInitialized = true;
  } catch (_) {
    return;
  }

  const HANDLER = 'tovel-ipc';
  const MESSAGE_ID_PREFIX = 'tovel-drag-regions-';
  const METHOD = 'window.setDragRegions';
  const DRAG = 'drag';
  const NO_DRAG = 'no-drag';
  const NON_DRAGGABLE_SELECTOR =
    'button, input, select, textarea, summary, iframe, audio[controls], video[controls], ' +
    'a[href], area[href], [contenteditable], [role], [tabindex]';
  const CONTROL_ROLES = new Set([
    'button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'textbox', 'combobox',
    'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option',
  ]);
  const STYLESHEET_LINK_SELECTOR = 'link[rel~="stylesheet" i][href]';
  const DESCENDED_AT_RULES = new Set(['container', 'document', 'layer', 'media', 'scope', 'supports']);
  const APP_REGION_PATTERN = /(?:-webkit-app-region|app-region)\s*:\s*(no-drag|drag)\b/i;

  // The page may replace these later; the collector keeps the originals.
  const stringify = JSON.stringify;
  const round = Math.round;
  const min = Math.min;
  const max = Math.max;
  const MutationObserverClass = window.MutationObserver;
  const requestFrame = typeof window.requestAnimationFrame === 'function'
    ? window.requestAnimationFrame.bind(window)
    : (callback) => window.setTimeout(callback, 16);
  const fetchText = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const XMLHttpRequestClass = window.XMLHttpRequest;
  const consoleError = window.console && typeof window.console.error === 'function'
    ? window.console.error.bind(window.console)
    : () => {};

  let messageCounter = 0;
  let lastPublishedJSON = null;
  const linkTexts = new Map(); // link URL -> fetched stylesheet text
  const requestedLinks = new Set(); // link URLs fetched or being fetched
  try {
    window.__tovelPublishedDragRegions = [];
  } catch (_) {
    // A page that locked the global still gets its regions sent.
  }

  function handler() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers ? handlers[HANDLER] : undefined;
  }

  // --- app-region values ---

  function regionValue(value) {
    if (typeof value !== 'string') return null;
    const text = value.trim().toLowerCase();
    return text === DRAG || text === NO_DRAG ? text : null;
  }

  function inlineRegion(element) {
    const style = element.style;
    if (style) {
      const fromStyle =
        regionValue(style.webkitAppRegion) ||
        regionValue(style.getPropertyValue('-webkit-app-region')) ||
        regionValue(style.getPropertyValue('webkit-app-region')) ||
        regionValue(style.getPropertyValue('app-region'));
      if (fromStyle) return fromStyle;
    }
    const attribute = element.getAttribute('style');
    if (!attribute) return null;
    const match = APP_REGION_PATTERN.exec(attribute);
    return match ? match[1].toLowerCase() : null;
  }

  // --- style-sheet rules ---

  // The end of a quoted string starting at `start` (the index after it).
  function skipQuoted(text, start) {
    const quote = text[start];
    let i = start + 1;
    while (i < text.length) {
      const c = text[i];
      if (c === '\\') {
        i += 2;
      } else if (c === quote) {
        return i + 1;
      } else {
        i += 1;
      }
    }
    return i;
  }

  // The index of the first `target` outside quotes from `start`, or -1.
  // With `statementEnd`, a ";" before it ends the search too.
  function findOutsideQuotes(text, start, target, statementEnd) {
    let i = start;
    while (i < text.length) {
      const c = text[i];
      if (c === '"' || c === "'") {
        i = skipQuoted(text, i);
      } else if (c === target || (statementEnd && c === ';')) {
        return i;
      } else {
        i += 1;
      }
    }
    return -1;
  }

  // The index of the "}" matching the "{" at `open`, or -1.
  function matchingBrace(text, open) {
    let depth = 0;
    let i = open;
    while (i < text.length) {
      const c = text[i];
      if (c === '"' || c === "'") {
        i = skipQuoted(text, i);
        continue;
      }
      if (c === '{') depth += 1;
      else if (c === '}') {
        depth -= 1;
        if (depth === 0) return i;
      }
      i += 1;
    }
    return -1;
  }

  // Appends the app-region rules of `text` to `rules`; returns false when an
  // unmatched brace stopped the parse.
  function parseRules(text, rules) {
    let i = 0;
    while (i < text.length) {
      while (i < text.length && /\s/.test(text[i])) i += 1;
      if (i >= text.length) return true;
      const isAtRule = text[i] === '@';
      // An at-rule without a block ("@layer base;") ends at its semicolon.
      const open = findOutsideQuotes(text, i, '{', isAtRule);
      if (open < 0) return true;
      if (text[open] === ';') {
        i = open + 1;
        continue;
      }
      const close = matchingBrace(text, open);
      if (close < 0) return false;
      const prelude = text.slice(i, open).trim();
      const block = text.slice(open + 1, close);
      if (isAtRule) {
        const name = /^@([\w-]+)/.exec(prelude);
        if (name && DESCENDED_AT_RULES.has(name[1].toLowerCase())) {
          if (!parseRules(block, rules)) return false;
        }
      } else if (prelude) {
        const match = APP_REGION_PATTERN.exec(block);
        if (match) rules.push({ selector: prelude, region: match[1].toLowerCase() });
      }
      i = close + 1;
    }
    return true;
  }

  function styleSheetRules(text, rules) {
    const cleaned = text
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .replace(/@(?:charset|import|namespace)\b[^;]*;/gi, '');
    parseRules(cleaned, rules);
  }

  function requestLinkText(url) {
    requestedLinks.add(url);
    const settle = (text) => {
      if (typeof text === 'string' && text.length > 0) {
        linkTexts.set(url, text);
        schedulePublication();
      }
    };
    const viaRequest = () => {
      try {
        const request = new XMLHttpRequestClass();
        request.open('GET', url);
        request.onload = () => {
          const status = request.status;
          if (status === 0 || (status >= 200 && status <= 299)) settle(request.responseText);
        };
        request.send();
      } catch (_) {
        // No text for this sheet.
      }
    };
    if (!fetchText) {
      viaRequest();
      return;
    }
    let fetching;
    try {
      fetching = fetchText(url);
    } catch (_) {
      viaRequest();
      return;
    }
    Promise.resolve(fetching)
      .then((response) => (response && response.ok ? response.text() : ''), () => {
        viaRequest();
        return '';
      })
      .then(settle, () => {});
  }

  // The rules of each style-sheet text of the last pass, so that passes run
  // per frame do not parse unchanged sheets again.
  let rulesByText = new Map();

  function collectRules() {
    const rules = [];
    const seen = new Map();
    const addRulesOf = (text) => {
      let parsed = seen.get(text) || rulesByText.get(text);
      if (parsed === undefined) {
        parsed = [];
        styleSheetRules(text, parsed);
      }
      seen.set(text, parsed);
      for (const rule of parsed) rules.push(rule);
    };
    for (const element of document.querySelectorAll('style, ' + STYLESHEET_LINK_SELECTOR)) {
      if (element.localName === 'style') {
        addRulesOf(element.textContent || '');
        continue;
      }
      const url = element.href;
      if (typeof url !== 'string' || url === '') continue;
      const text = linkTexts.get(url);
      if (text !== undefined) addRulesOf(text);
      else if (!requestedLinks.has(url)) requestLinkText(url);
    }
    rulesByText = seen;
    return rules;
  }

  // --- elements ---

  function isImplicitlyNonDraggable(element) {
    if (!element.matches(NON_DRAGGABLE_SELECTOR)) return false;
    if (element.matches('button, input, select, textarea, summary, iframe, audio[controls], video[controls], a[href], area[href]')) {
      return true;
    }
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable.toLowerCase() !== 'false') return true;
    const role = element.getAttribute('role');
    if (role !== null && CONTROL_ROLES.has(role.trim().toLowerCase())) return true;
    const tabIndex = element.getAttribute('tabindex');
    return tabIndex !== null && tabIndex !== '-1';
  }

  function elementRects(element) {
    if (element === document.documentElement || element === document.body) {
      return [{ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }];
    }
    const list = element.getClientRects();
    const rects = [];
    if (list.length === 0) {
      const box = element.getBoundingClientRect();
      rects.push({ left: box.left, top: box.top, right: box.right, bottom: box.bottom });
    } else {
      for (const box of list) rects.push({ left: box.left, top: box.top, right: box.right, bottom: box.bottom });
    }
    return rects.filter((r) => r.right - r.left > 0 && r.bottom - r.top > 0);
  }

  function intersection(a, b) {
    const r = { left: max(a.left, b.left), top: max(a.top, b.top), right: min(a.right, b.right), bottom: min(a.bottom, b.bottom) };
    return r.right - r.left > 0 && r.bottom - r.top > 0 ? r : null;
  }

  function contains(outer, inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
  }

  const canHitTest = typeof document.elementFromPoint === 'function';

  function isExposed(element, rect) {
    if (!canHitTest) return true;
    const width = window.innerWidth;
    const height = window.innerHeight;
    const cut = intersection(rect, { left: 0, top: 0, right: width, bottom: height });
    if (!cut) return false;
    const insetX = min(1, (cut.right - cut.left) / 4);
    const insetY = min(1, (cut.bottom - cut.top) / 4);
    const xs = [cut.left + insetX, (cut.left + cut.right) / 2, cut.right - insetX];
    const ys = [cut.top + insetY, (cut.top + cut.bottom) / 2, cut.bottom - insetY];
    for (const y of ys) {
      for (const x of xs) {
        const hit = document.elementFromPoint(max(0, min(x, width - 1)), max(0, min(y, height - 1)));
        if (hit && (hit === element || element.contains(hit))) return true;
      }
    }
    return false;
  }

  // --- one pass ---

  function collectRegions() {
    const regions = [];
    const regionKeys = new Set();
    const dragRects = [];
    // An element met again in a later step of the pass is measured once.
    const measured = new Map();
    const rectsOf = (element) => {
      let rects = measured.get(element);
      if (rects === undefined) {
        rects = elementRects(element);
        measured.set(element, rects);
      }
      return rects;
    };

    const addRegion = (rect, behavior) => {
      const record = {
        x: round(rect.left),
        y: round(rect.top),
        width: round(rect.right - rect.left),
        height: round(rect.bottom - rect.top),
        behavior,
      };
      // A sliver thinner than half a pixel would be an empty region.
      if (record.width <= 0 || record.height <= 0) return;
      const key = record.x + ',' + record.y + ',' + record.width + ',' + record.height + ',' + behavior;
      regionKeys.add(key);
      regions.push(record);
    };
    const hasRegion = (rect, behavior) => regionKeys.has(
      round(rect.left) + ',' + round(rect.top) + ',' + round(rect.right - rect.left) + ',' +
      round(rect.bottom - rect.top) + ',' + behavior);

    const addDrag = (element) => {
      for (const rect of rectsOf(element)) {
        dragRects.push(rect);
        addRegion(rect, DRAG);
      }
    };

    const addNoDrag = (element, clipEligible) => {
      for (const rect of rectsOf(element)) {
        const pieces = [];
        let dropped = false;
        for (const dragRect of dragRects) {
          const overlap = intersection(rect, dragRect);
          if (!overlap) continue;
          if (clipEligible) {
            pieces.push(overlap);
          } else if (!contains(dragRect, rect)) {
            dropped = true;
            break;
          }
        }
        if (dropped) continue;
        if (pieces.length > 0) {
          for (const piece of pieces) {
            if (!hasRegion(piece, NO_DRAG) && isExposed(element, piece)) addRegion(piece, NO_DRAG);
          }
        } else if (isExposed(element, rect)) {
          addRegion(rect, NO_DRAG);
        }
      }
    };

    const add = (element, behavior) => {
      if (behavior === DRAG) {
        addDrag(element);
      } else {
        const clipEligible =
          element.classList.contains(NO_DRAG) || isImplicitlyNonDraggable(element) || inlineRegion(element) === NO_DRAG;
        addNoDrag(element, clipEligible);
      }
    };

    for (const element of document.querySelectorAll('.drag-region, .no-drag')) {
      if (element.classList.contains('drag-region')) add(element, DRAG);
      if (element.classList.contains(NO_DRAG)) add(element, NO_DRAG);
    }
    for (const rule of collectRules()) {
      let matched;
      try {
        matched = document.querySelectorAll(rule.selector);
      } catch (_) {
        continue;
      }
      for (const element of matched) add(element, rule.region);
    }
    for (const element of document.querySelectorAll(NON_DRAGGABLE_SELECTOR)) {
      if (isImplicitlyNonDraggable(element)) add(element, NO_DRAG);
    }
    for (const element of document.querySelectorAll('[style]')) {
      const region = inlineRegion(element);
      if (region) add(element, region);
    }
    return regions;
  }

  function publish() {
    try {
      const target = handler();
      if (!target) return;
      const regions = collectRegions();
      const json = stringify(regions);
      if (json === lastPublishedJSON) return;
      lastPublishedJSON = json;
      try {
        window.__tovelPublishedDragRegions = regions;
      } catch (_) {
        // Kept for the page only; the message still goes out.
      }
      messageCounter += 1;
      try {
        target.postMessage({ id: MESSAGE_ID_PREFIX + messageCounter, method: METHOD, params: { regions } });
      } catch (error) {
        try {
          consoleError('[TovelDrag] Failed to publish drag regions:', error);
        } catch (_) {
          // Nothing more to report to.
        }
      }
    } catch (_) {
      // A page in a state the collector cannot measure keeps its last regions.
    }
  }

  let publicationScheduled = false;
  function schedulePublication() {
    if (publicationScheduled) return;
    publicationScheduled = true;
    try {
      requestFrame(() => {
        publicationScheduled = false;
        publish();
      });
    } catch (_) {
      publicationScheduled = false;
    }
  }

  publish();

  try {
    if (MutationObserverClass && document.documentElement) {
      new MutationObserverClass(schedulePublication).observe(document.documentElement, {
        childList: true,
        attributes: true,
        characterData: true,
        subtree: true,
      });
    }
  } catch (_) {
    // Other triggers still run passes.
  }
  try {
    for (const link of document.querySelectorAll(STYLESHEET_LINK_SELECTOR)) {
      link.addEventListener('load', schedulePublication);
    }
    window.addEventListener('load', schedulePublication, { once: true });
    window.addEventListener('resize', schedulePublication, true);
    window.addEventListener('scroll', schedulePublication, true);
    document.addEventListener('readystatechange', schedulePublication);
    document.addEventListener('transitionend', schedulePublication, true);
    document.addEventListener('animationend', schedulePublication, true);
    const fonts = document.fonts;
    if (fonts && typeof fonts.addEventListener === 'function') {
      fonts.addEventListener('loadingdone', schedulePublication);
      fonts.addEventListener('loadingerror', schedulePublication);
    }
  } catch (_) {
    // A page that broke event listening keeps the regions of the last pass.
  }
})();
