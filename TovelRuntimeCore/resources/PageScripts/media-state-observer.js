// Reports what the page's audio and video elements do: `type`
// "media-started-playing" the first time an element plays since it last
// stopped, "media-paused" when a started element stops, and
// "audio-state-changed" with `audible` whenever whether any element can be
// heard changes. Watches the elements present at install and those added
// later.
(function () {
  'use strict';
  if (window.__tovelMediaStateObserverInstalled) return;
  window.__tovelMediaStateObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-media-state'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  const elements = new Set();
  const listened = new WeakSet();
  const started = new WeakSet();
  let lastAudible = false;

  function post(body) {
    try {
      handler.postMessage(body);
    } catch (_) {
      // The page goes on; the state is tracked as if posted.
    }
  }

  function isPlaying(element) {
    return !element.paused && !element.ended && element.readyState > 0;
  }

  function isAudible(element) {
    return isPlaying(element) && !element.muted && element.volume > 0;
  }

  function markStarted(element) {
    if (started.has(element)) return;
    started.add(element);
    post({ type: 'media-started-playing' });
  }

  function markStopped(element) {
    if (!started.has(element)) return;
    started.delete(element);
    post({ type: 'media-paused' });
  }

  // Elements taken out of the document that are silent are let go; one that
  // plays again comes back through its listeners.
  function updateAudible() {
    let audible = false;
    for (const element of elements) {
      if (isAudible(element)) audible = true;
      else if (!element.isConnected && !isPlaying(element)) elements.delete(element);
    }
    if (audible === lastAudible) return;
    lastAudible = audible;
    post({ type: 'audio-state-changed', audible });
  }

  function track(element) {
    if (listened.has(element)) {
      elements.add(element);
      return;
    }
    listened.add(element);
    elements.add(element);
    const onStart = () => {
      elements.add(element);
      markStarted(element);
      updateAudible();
    };
    const onStop = () => {
      markStopped(element);
      updateAudible();
    };
    for (const type of ['play', 'playing']) element.addEventListener(type, onStart);
    for (const type of ['pause', 'ended', 'emptied', 'abort']) element.addEventListener(type, onStop);
    element.addEventListener('volumechange', updateAudible);
    if (isPlaying(element)) markStarted(element);
    else markStopped(element);
  }

  function rescan() {
    try {
      const root = document.documentElement;
      if (root) {
        const found = root.querySelectorAll('audio, video');
        for (let index = 0; index < found.length; index += 1) track(found[index]);
      }
      updateAudible();
    } catch (_) {
      // Scanned again at the next change.
    }
  }

  function install() {
    rescan();
    try {
      new MutationObserver(rescan).observe(document.documentElement, { childList: true, subtree: true });
    } catch (_) {
      // Elements added later go unobserved.
    }
  }

  if (document.documentElement) install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
