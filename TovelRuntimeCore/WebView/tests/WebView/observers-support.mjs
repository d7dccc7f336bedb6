// The observer scripts as the web view installs them in the page world: the
// resource, its injection time and its frames.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const folder = join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore', 'resources', 'PageScripts');

export const OBSERVERS = {
  'reveal-focus-sink': { time: 'start', frames: 'main', guard: '__tovelInitialRevealFocusInstalled' },
  'dom-ready-signal': { time: 'end', frames: 'main', guard: '__tovelDomReadySignalSent', handler: 'tovel-dom-ready' },
  'subframe-lifecycle-signal': { time: 'end', frames: 'all', guard: '__tovelSubframeLifecycleSignalSent', handler: 'tovel-subframe-lifecycle' },
  'favicon-observer': { time: 'end', frames: 'main', guard: '__tovelPageFaviconObserverInstalled', handler: 'tovel-page-favicons' },
  'in-page-navigation-observer': { time: 'start', frames: 'all', guard: '__tovelInPageNavigationObserverInstalled', handler: 'tovel-in-page-navigation' },
  'window-geometry-interceptor': { time: 'start', frames: 'main', guard: '__tovelContentBoundsUpdatedObserverInstalled', handler: 'tovel-content-bounds-updated' },
  'html-fullscreen-observer': { time: 'start', frames: 'main', guard: '__tovelHTMLFullscreenObserverInstalled', handler: 'tovel-html-fullscreen' },
  'preferred-size-observer': { time: 'end', frames: 'main', guard: '__tovelPreferredSizeObserverInstalled', handler: 'tovel-preferred-size' },
  'responsiveness-heartbeat': { time: 'start', frames: 'main', guard: '__tovelResponsivenessHeartbeatInstalled', handler: 'tovel-responsiveness-heartbeat' },
  'console-message-observer': { time: 'start', frames: 'main', guard: '__tovelConsoleMessageObserverInstalled', handler: 'tovel-console-message' },
  'media-state-observer': { time: 'start', frames: 'main', guard: '__tovelMediaStateObserverInstalled', handler: 'tovel-media-state' },
  'theme-color-observer': { time: 'end', frames: 'main', guard: '__tovelThemeColorObserverInstalled', handler: 'tovel-theme-color' },
  'target-url-observer': { time: 'start', frames: 'main', guard: '__tovelTargetURLObserverInstalled', handler: 'tovel-target-url' },
  'cursor-observer': { time: 'start', frames: 'main', guard: '__tovelCursorChangedObserverInstalled', handler: 'tovel-cursor-changed' },
  'context-menu-observer': { time: 'start', frames: 'all', guard: '__tovelContextMenuObserverInstalled', handler: 'tovel-context-menu' },
  'download-link-observer': { time: 'start', frames: 'main', guard: '__tovelDownloadActionObserverInstalled', handler: 'tovel-download-action' },
  'visual-ready-observer': { time: 'start', frames: 'main', guard: '__tovelWebViewReadyObserverInstalled', handler: 'tovel-webview-ready' },
  'main-renderer-ready-signal': { time: 'start', frames: 'main', guard: '__tovelSignalMainRendererReadyInstalled', handler: 'tovel-main-renderer-ready' },
};

export function observerSource(name) {
  return readFileSync(join(folder, `${name}.js`), 'utf8');
}

/// The harness script entries of an observer, injected twice as a reloaded
/// configuration may do: the second must change nothing.
export function observer(name, { times = 2 } = {}) {
  const { time, frames } = OBSERVERS[name];
  const source = observerSource(name);
  return Array.from({ length: times }, () => ({ world: 'page', source, time, frames }));
}

/// Bodies posted to one handler name.
export async function bodies(page, handler, frameId) {
  return (await page.posted('page', frameId)).filter((entry) => entry.name === handler).map((entry) => entry.body);
}

/// Waits until `count` bodies were posted to `handler`, then a little longer
/// to see that no more come; answers them all.
export async function settledBodies(page, handler, count, { frameId, quiet = 150, timeout = 60000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = await bodies(page, handler, frameId);
    if (found.length >= count) break;
    if (Date.now() > deadline) throw new Error(`${handler} posted ${found.length} of ${count} messages: ${JSON.stringify(found)}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await new Promise((resolve) => setTimeout(resolve, quiet));
  return bodies(page, handler, frameId);
}

/// A page script (document start, before the observers) that hides a
/// handler until `window.__restoreHandler(name)` puts it back.
export function hiddenHandler(name) {
  return {
    world: 'page',
    source: `(() => {
  const hidden = window.__hiddenHandlers || (window.__hiddenHandlers = {});
  hidden[${JSON.stringify(name)}] = window.webkit.messageHandlers[${JSON.stringify(name)}];
  delete window.webkit.messageHandlers[${JSON.stringify(name)}];
  window.__restoreHandler = (n) => { window.webkit.messageHandlers[n] = window.__hiddenHandlers[n]; return true; };
})();`,
  };
}
