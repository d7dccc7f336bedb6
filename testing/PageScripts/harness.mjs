// Runs the runtime's page scripts in headless Chromium, the way the web
// engine runs them in an app: scripts installed at document start in the
// page world or in named isolated worlds, and `window.webkit.messageHandlers`
// posting to the native side. Here the native side is the test: every post is
// recorded in the world that made it, and a handler with replies answers with
// whatever the test registered for it.
//
//   import { PageHarness } from '<this file>';
//   const harness = await PageHarness.launch();
//   const page = await harness.open({
//     url: 'https://app.test/index.html',
//     html: '<!doctype html><p>hi</p>',
//     handlers: { page: ['tovel-ipc'], 'tovel-preload': [{ name: 'tovel-bridge', reply: true }] },
//     scripts: [{ world: 'tovel-preload', source: preloadRuntime }],
//   });
//   await page.evaluate('tovel-preload', 'typeof window.__tovelPreloadBridge');
//   await page.posted('page');                // [{ name, body }, ...]
//   await harness.close();
//
// A handler entry `{ name, throws: true }` throws from every post (recorded
// in `failed` instead of `posted`); `setThrowing` switches that on and off.
// A script entry may carry `time: 'end'` (run once the document is parsed,
// after its "DOMContentLoaded") and `frames: 'main'` (top document only), as
// the engine's user scripts do. `open({ clock: {...} })` installs the
// page clock (Playwright's fake timers, `page.page.clock`) before loading,
// stopped at `pauseAt` when given.

import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const chromiumPath = process.env.TOVEL_CHROMIUM || '/usr/bin/chromium';

// The stub of the engine's message handlers, installed first in every world
// that has handlers. `reply` handlers return a promise the test settles.
function handlerStub(handlers) {
  return `(() => {
  const entries = ${JSON.stringify(handlers)};
  const posted = [];
  const pending = [];
  const answers = Object.create(null);
  const failed = [];
  const throwing = Object.create(null);
  Object.defineProperty(window, '__tovelHarness', { value: { posted, pending, answers, failed, throwing }, configurable: false });
  const messageHandlers = {};
  for (const entry of entries) {
    const name = typeof entry === 'string' ? entry : entry.name;
    const reply = typeof entry === 'object' && !!entry.reply;
    if (typeof entry === 'object' && entry.throws) throwing[name] = true;
    messageHandlers[name] = {
      postMessage(body) {
        if (throwing[name]) {
          failed.push({ name, body: structuredClone(body) });
          throw new Error('the handler ' + name + ' failed');
        }
        // The engine copies the body: a value that cannot be copied throws here.
        const copy = structuredClone(body);
        posted.push({ name, body: copy });
        if (!reply) return undefined;
        const answer = answers[name];
        if (typeof answer === 'function') {
          return Promise.resolve().then(() => answer(copy));
        }
        return new Promise((resolve, reject) => pending.push({ name, body: copy, resolve, reject }));
      },
    };
  }
  const webkit = window.webkit || {};
  webkit.messageHandlers = Object.assign(webkit.messageHandlers || {}, messageHandlers);
  window.webkit = webkit;
})();`;
}

// A user script as the engine would run it: at document start or end, in all
// frames or the top document only. The text runs in the global scope of its
// world through an indirect eval captured at document start.
function userScriptSource({ source, time = 'start', frames = 'all' }) {
  if (time === 'start' && frames === 'all') return source;
  return `(() => {
  if (${JSON.stringify(frames)} === 'main' && window !== window.top) return;
  const evaluate = eval;
  const text = ${JSON.stringify(source)};
  if (${JSON.stringify(time)} === 'start') { evaluate(text); return; }
  window.addEventListener('DOMContentLoaded', () => evaluate(text), { once: true });
})();`;
}

// Where a page's fake clock starts (any fixed instant).
const fakeClockStart = Date.UTC(2026, 0, 1);

class HarnessPage {
  constructor(page, session) {
    this.page = page;
    this.session = session;
    this.contexts = new Map(); // `${frameId}/${worldName}` -> execution context id
    this.mainFrameId = null;
    session.on('Runtime.executionContextCreated', ({ context }) => {
      const frameId = context.auxData && context.auxData.frameId;
      const world = context.auxData && context.auxData.isDefault ? 'page' : context.name;
      if (frameId) this.contexts.set(`${frameId}/${world}`, context.id);
    });
    session.on('Runtime.executionContextDestroyed', ({ executionContextId }) => {
      for (const [key, id] of this.contexts) if (id === executionContextId) this.contexts.delete(key);
    });
  }

  async frameIds() {
    const { frameTree } = await this.session.send('Page.getFrameTree');
    const ids = [];
    const walk = (node) => {
      ids.push({ id: node.frame.id, url: node.frame.url, name: node.frame.name });
      for (const child of node.childFrames || []) walk(child);
    };
    walk(frameTree);
    return ids;
  }

  async contextId(world, frameId) {
    const frame = frameId || this.mainFrameId;
    const key = `${frame}/${world}`;
    if (!this.contexts.has(key) && world !== 'page') {
      const { executionContextId } = await this.session.send('Page.createIsolatedWorld', { frameId: frame, worldName: world });
      this.contexts.set(key, executionContextId);
    }
    const id = this.contexts.get(key);
    if (id === undefined) throw new Error(`no ${world} world in frame ${frame}`);
    return id;
  }

  /// Evaluates an expression in a world ('page' or a world name) of a frame
  /// (the main frame unless a frame id is given); awaits promises and returns
  /// the value as JSON. A thrown error rejects with its text.
  async evaluate(world, expression, frameId, { userGesture = false } = {}) {
    const contextId = await this.contextId(world, frameId);
    const { result, exceptionDetails } = await this.session.send('Runtime.evaluate', {
      expression,
      contextId,
      awaitPromise: true,
      returnByValue: true,
      userGesture,
    });
    if (exceptionDetails) {
      const text = (exceptionDetails.exception && exceptionDetails.exception.description) || exceptionDetails.text;
      throw new Error(text);
    }
    return result.value;
  }

  /// Evaluates an expression as a user's click would run it: the page gets
  /// the activation that fullscreen and playback with sound ask for, without
  /// an input event (which headless Chromium may leave unanswered while it
  /// is busy laying out or changing the window's state).
  async activate(world, expression, frameId) {
    return this.evaluate(world, expression, frameId, { userGesture: true });
  }

  /// Runs a script in a world the way the native side evaluates one.
  async run(world, source, frameId) {
    return this.evaluate(world, source, frameId);
  }

  /// The messages posted so far to the stubbed handlers of a world.
  async posted(world, frameId) {
    return this.evaluate(world, 'window.__tovelHarness.posted', frameId);
  }

  /// Waits until the world has posted at least `count` messages; returns them.
  async waitForPosted(world, count, { frameId, timeout = 60000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const posted = await this.posted(world, frameId);
      if (posted.length >= count) return posted;
      if (Date.now() > deadline) throw new Error(`${world} posted ${posted.length} of ${count} messages`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  /// The posts that a throwing handler of a world refused.
  async failed(world, frameId) {
    return this.evaluate(world, 'window.__tovelHarness.failed', frameId);
  }

  /// Makes every later post to `handler` in `world` throw (or not).
  async setThrowing(world, handler, throws, frameId) {
    return this.evaluate(world, `window.__tovelHarness.throwing[${JSON.stringify(handler)}] = ${!!throws}`, frameId);
  }

  /// Makes every later post to `handler` in `world` answer with
  /// `answerSource`, the text of a function taking the posted body.
  async answer(world, handler, answerSource, frameId) {
    return this.evaluate(world, `window.__tovelHarness.answers[${JSON.stringify(handler)}] = (${answerSource}); true`, frameId);
  }

  async close() {
    await this.page.close();
  }
}

export class PageHarness {
  /// `sameProcessFrames` keeps frames of other sites in the page's process,
  /// so the harness can install scripts into cross-origin frames and
  /// evaluate there.
  static async launch({ sameProcessFrames = false } = {}) {
    const userDataDir = mkdtempSync(join(tmpdir(), 'tovel-chromium-'));
    const context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        ...(sameProcessFrames ? ['--disable-site-isolation-trials', '--disable-features=IsolateOrigins,site-per-process'] : []),
      ],
    });
    // A loaded machine makes Chromium slow, not wrong: actions and
    // navigations wait long before they count as failed.
    context.setDefaultTimeout(120000);
    return new PageHarness(context, userDataDir);
  }

  constructor(context, userDataDir) {
    this.context = context;
    this.userDataDir = userDataDir;
  }

  /// Opens a page at `url`, served from `html` (and `files`: path -> {body,
  /// contentType}) for that origin, with the stubbed handlers of each world
  /// (a key that is a full URL serves that address, at any origin)
  /// and the scripts installed at document start in their worlds, in order.
  /// With `clock`, the page's timers and dates run on a paused fake clock,
  /// in place before any script runs: time moves only when the test calls
  /// `page.page.clock.runFor(milliseconds)`. `clock: true` starts it at a
  /// fixed instant; `{ time, pauseAt }` chooses the instants.
  async open({ url = 'https://app.test/index.html', html = '<!doctype html><title>page</title>', files = {}, handlers = {}, scripts = [], clock = false } = {}) {
    const page = await this.context.newPage();
    if (clock) {
      const { pauseAt, ...install } = clock === true ? { time: fakeClockStart, pauseAt: fakeClockStart + 1000 } : clock;
      await page.clock.install(install);
      if (pauseAt !== undefined) await page.clock.pauseAt(pauseAt);
    }
    const origin = new URL(url).origin;
    await page.route(`${origin}/**`, (route) => {
      const requested = new URL(route.request().url());
      if (requested.href === url || requested.pathname === new URL(url).pathname) {
        return route.fulfill({ status: 200, contentType: 'text/html', body: html });
      }
      const file = files[requested.pathname] || files[requested.href];
      if (file) return route.fulfill({ status: 200, contentType: file.contentType || 'text/html', body: file.body });
      return route.fulfill({ status: 404, body: '' });
    });
    const otherOrigins = new Set();
    for (const key of Object.keys(files)) {
      if (!/^[a-z][a-z0-9+.-]*:/i.test(key)) continue;
      const address = new URL(key);
      if (address.origin !== origin) otherOrigins.add(address.origin);
    }
    for (const other of otherOrigins) {
      await page.route(`${other}/**`, (route) => {
        const file = files[route.request().url()];
        if (file) return route.fulfill({ status: 200, contentType: file.contentType || 'text/html', body: file.body });
        return route.fulfill({ status: 404, body: '' });
      });
    }
    const session = await this.context.newCDPSession(page);
    const harnessPage = new HarnessPage(page, session);
    await session.send('Page.enable');
    await session.send('Runtime.enable');
    const worlds = new Set(['page', ...Object.keys(handlers), ...scripts.map((s) => s.world || 'page')]);
    for (const world of worlds) {
      const stub = handlerStub(handlers[world] || []);
      const params = world === 'page' ? { source: stub } : { source: stub, worldName: world };
      await session.send('Page.addScriptToEvaluateOnNewDocument', params);
    }
    for (const script of scripts) {
      const world = script.world || 'page';
      const source = userScriptSource(script);
      const params = world === 'page' ? { source } : { source, worldName: world };
      await session.send('Page.addScriptToEvaluateOnNewDocument', params);
    }
    await page.goto(url);
    const { frameTree } = await session.send('Page.getFrameTree');
    harnessPage.mainFrameId = frameTree.frame.id;
    return harnessPage;
  }

  async close() {
    await this.context.close();
    rmSync(this.userDataDir, { recursive: true, force: true });
  }
}
