// Tells the native side, once per document, that a sub-frame has been
// parsed: posts the frame's metadata, `href` (its URL), `parentHref` (the
// parent's URL, left out when the parent is of another origin) and
// `framePath` (the frame's index among its parent's frames at each level
// from the top document down, left out when an index cannot be found).
// The top document posts nothing.
(function () {
  'use strict';
  if (window.__tovelSubframeLifecycleSignalSent) return;
  window.__tovelSubframeLifecycleSignalSent = true;
  if (window.self === window.top) return;

  function frameIndex(frame) {
    const parent = frame.parent;
    const frames = parent.frames || parent;
    const count = frames.length;
    for (let index = 0; index < count; index += 1) {
      if (frames[index] === frame) return index;
    }
    return -1;
  }

  function frameMetadata() {
    const metadata = { href: String(window.location.href) };
    if (window.self === window.top) return metadata;
    try {
      metadata.parentHref = String(window.parent.location.href);
    } catch (_) {
      // A parent of another origin keeps its URL to itself.
    }
    try {
      const path = [];
      for (let frame = window; frame !== frame.top; frame = frame.parent) {
        const index = frameIndex(frame);
        if (index < 0) return metadata;
        path.unshift(index);
      }
      metadata.framePath = path;
    } catch (_) {
      // Without a path the native side finds the frame by its URL.
    }
    return metadata;
  }

  try {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-subframe-lifecycle'];
    if (!handler) return;
    handler.postMessage(frameMetadata());
  } catch (_) {
    // The page goes on without the signal.
  }
})();
