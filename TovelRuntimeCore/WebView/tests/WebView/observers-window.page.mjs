// The observers of the page's window in Chromium: geometry requests,
// fullscreen, preferred size, the responsiveness heartbeat on the page
// clock, console output, media elements and the theme colour.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { observer, observerSource, bodies, settledBodies, hiddenHandler } from './observers-support.mjs';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

// Records calls that reach the window's own geometry functions.
const GEOMETRY_RECORDER = {
  world: 'page',
  source: `for (const name of ['moveTo', 'moveBy', 'resizeTo', 'resizeBy']) {
  window[name] = (...args) => { (window.reachedWindow = window.reachedWindow || []).push([name, ...args]); };
}`,
};

test('window geometry calls post the asked content rectangle and leave the window alone', async () => {
  const page = await harness.open({
    handlers: { page: ['tovel-content-bounds-updated'] },
    scripts: [GEOMETRY_RECORDER, ...observer('window-geometry-interceptor')],
  });
  const placed = 'window.screenX = 100; window.screenY = 50; window.innerWidth = 800; window.innerHeight = 600;';
  const cases = [
    [placed, 'moveTo(10.6, -20.4)', { x: 11, y: -20, width: 800, height: 600 }],
    [placed, 'moveBy(5, -5)', { x: 105, y: 45, width: 800, height: 600 }],
    [placed, 'resizeTo(0, -5)', { x: 100, y: 50, width: 1, height: 1 }],
    [placed, 'resizeBy(10.5, -0.5)', { x: 100, y: 50, width: 811, height: 600 }],
    [placed, 'moveTo(NaN, Infinity)', { x: 0, y: 0, width: 800, height: 600 }],
    [placed, 'resizeTo("300", undefined)', { x: 100, y: 50, width: 300, height: 1 }],
    [placed, 'moveBy()', { x: 0, y: 0, width: 800, height: 600 }],
    // Values that are not finite numbers take the next source, then the fallback.
    [
      'window.screenX = NaN; window.screenLeft = 7; window.screenY = "3"; window.screenTop = Infinity; window.innerWidth = undefined; window.innerHeight = -4;',
      'resizeBy(0, 0)',
      { x: 7, y: 0, width: 'clientWidth', height: 1 },
    ],
  ];
  const expected = [];
  for (const [setup, call, body] of cases) {
    const clientWidth = await page.evaluate('page', `${setup} document.documentElement.clientWidth`);
    assert.equal(await page.evaluate('page', `String(window.${call})`), 'undefined', call);
    expected.push(body.width === 'clientWidth' ? { ...body, width: clientWidth } : body);
  }
  assert.deepEqual(await settledBodies(page, 'tovel-content-bounds-updated', expected.length, { quiet: 0 }), expected);
  assert.equal(await page.evaluate('page', 'window.reachedWindow ?? null'), null);

  // Only a failing post lets the call through to the window.
  await page.setThrowing('page', 'tovel-content-bounds-updated', true);
  await page.evaluate('page', 'window.moveTo(1, 2); window.resizeBy(3, 4); true');
  assert.deepEqual(await page.evaluate('page', 'window.reachedWindow'), [['moveTo', 1, 2], ['resizeBy', 3, 4]]);
  await page.close();

  const unhandled = await harness.open({ scripts: [GEOMETRY_RECORDER, ...observer('window-geometry-interceptor')] });
  await unhandled.evaluate('page', 'window.moveTo(1, 2); true');
  assert.deepEqual(await unhandled.evaluate('page', 'window.reachedWindow'), [['moveTo', 1, 2]]);
  await unhandled.close();
});

test('fullscreen is posted at install, on every change and when the page goes away in fullscreen', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><div id="box" style="width: 10px; height: 10px"></div><button id="go" onclick="box.requestFullscreen()">go</button>' +
      '<script>addEventListener("pagehide", () => localStorage.setItem("posted", JSON.stringify(window.__tovelHarness.posted)));</script>',
    files: { '/next.html': { body: '<!doctype html><p>next</p>' } },
    handlers: { page: ['tovel-html-fullscreen'] },
    scripts: observer('html-fullscreen-observer'),
  });
  const state = (fullscreen) => ({ fullscreen, href: 'https://app.test/index.html' });
  assert.deepEqual(await settledBodies(page, 'tovel-html-fullscreen', 1), [state(false)]);
  await page.activate('page', 'go.click(); true');
  assert.deepEqual(await settledBodies(page, 'tovel-html-fullscreen', 2), [state(false), state(true)]);
  // An event without a change of state posts nothing.
  await page.evaluate('page', 'document.dispatchEvent(new Event("fullscreenchange")); document.dispatchEvent(new Event("webkitfullscreenchange")); true');
  await page.evaluate('page', 'document.exitFullscreen().then(() => true)');
  assert.deepEqual(await settledBodies(page, 'tovel-html-fullscreen', 3), [state(false), state(true), state(false)]);
  await page.activate('page', 'go.click(); true');
  await settledBodies(page, 'tovel-html-fullscreen', 4);
  await page.page.goto('https://app.test/next.html');
  const lastPosted = JSON.parse(await page.evaluate('page', 'localStorage.getItem("posted")'));
  assert.deepEqual(lastPosted.map((entry) => entry.body), [state(false), state(true), state(false), state(true), state(false)]);
  await page.close();
});

test('the preferred size follows the content and the viewport, posting each new size once', async () => {
  const page = await harness.open({
    html: '<!doctype html><style>html, body { margin: 0 }</style><div id="content" style="width: 2000px; height: 3000px"></div>',
    handlers: { page: ['tovel-preferred-size'] },
    scripts: observer('preferred-size-observer'),
  });
  await page.page.setViewportSize({ width: 1280, height: 720 });
  const expected = [{ width: 2000, height: 3000 }];
  assert.deepEqual(await settledBodies(page, 'tovel-preferred-size', 1, { quiet: 200 }), expected);
  const steps = [
    ['content.style.height = "4000px"; content.style.height = "4500px"; content.textContent = "x"', { width: 2000, height: 4500 }],
    ['content.textContent = "y"', null],
    ['content.style.width = "10px"; content.style.height = "10px"', { width: 1280, height: 720 }],
    ['document.body.append(Object.assign(document.createElement("div"), { style: "width: 1500px; height: 1px" }))', { width: 1500, height: 720 }],
  ];
  for (const [step, size] of steps) {
    await page.evaluate('page', `${step}; true`);
    if (size) expected.push(size);
    assert.deepEqual(await settledBodies(page, 'tovel-preferred-size', expected.length, { quiet: 200 }), expected, step);
  }
  await page.page.setViewportSize({ width: 1600, height: 900 });
  expected.push({ width: 1600, height: 900 });
  assert.deepEqual(await settledBodies(page, 'tovel-preferred-size', expected.length, { quiet: 200 }), expected);
  assert.deepEqual(
    await page.evaluate('page', 'window.__tovelPreferredSizeObservers.map((o) => o.constructor.name).sort()'),
    ['MutationObserver', 'ResizeObserver'],
  );
  await page.close();
});

test('the heartbeat beats at install, at DOM-content-loaded, at load and every 500 ms of the page clock', async () => {
  const page = await harness.open({
    clock: { time: 1000, pauseAt: 5000 },
    handlers: { page: ['tovel-responsiveness-heartbeat'] },
    scripts: [hiddenHandler('tovel-responsiveness-heartbeat'), { world: 'page', source: 'window.__restoreHandler("tovel-responsiveness-heartbeat");' }, ...observer('responsiveness-heartbeat')],
  });
  await page.page.waitForLoadState('load');
  const beat = (timestamp) => ({ href: 'https://app.test/index.html', timestamp });
  const expected = [beat(5000), beat(5000), beat(5000)];
  assert.deepEqual(await bodies(page, 'tovel-responsiveness-heartbeat'), expected);
  await page.page.clock.runFor(499);
  assert.deepEqual(await bodies(page, 'tovel-responsiveness-heartbeat'), expected);
  await page.page.clock.runFor(1001);
  expected.push(beat(5500), beat(6000), beat(6500));
  assert.deepEqual(await bodies(page, 'tovel-responsiveness-heartbeat'), expected);
  // Without the handler the beats are skipped; they come back with it.
  await page.evaluate('page', 'window.__hiddenHandlers["tovel-responsiveness-heartbeat"] = window.webkit.messageHandlers["tovel-responsiveness-heartbeat"]; delete window.webkit.messageHandlers["tovel-responsiveness-heartbeat"]; true');
  await page.page.clock.runFor(1000);
  await page.evaluate('page', 'history.pushState({}, "", "/moved"); window.__restoreHandler("tovel-responsiveness-heartbeat")');
  await page.page.clock.runFor(500);
  expected.push({ href: 'https://app.test/moved', timestamp: 8000 });
  assert.deepEqual(await bodies(page, 'tovel-responsiveness-heartbeat'), expected);
  // A throwing handler does not stop the beats.
  await page.setThrowing('page', 'tovel-responsiveness-heartbeat', true);
  await page.page.clock.runFor(500);
  await page.setThrowing('page', 'tovel-responsiveness-heartbeat', false);
  await page.page.clock.runFor(500);
  expected.push({ href: 'https://app.test/moved', timestamp: 9000 });
  assert.deepEqual(await bodies(page, 'tovel-responsiveness-heartbeat'), expected);
  assert.deepEqual(await page.failed('page'), [{ name: 'tovel-responsiveness-heartbeat', body: { href: 'https://app.test/moved', timestamp: 8500 } }]);
  await page.close();
});

// Counts the calls that reach the console methods found at install.
const CONSOLE_RECORDER = {
  world: 'page',
  source: `window.reachedConsole = [];
for (const name of ['log', 'debug', 'info', 'warn', 'error']) {
  console[name] = function (...args) { window.reachedConsole.push(name + ':' + args.length); };
}`,
};

test('console calls run the methods found at install and post level, message and source location', async () => {
  const page = await harness.open({
    html: '<!doctype html>\n<script src="/app.js"></script>\n<script>\nconsole.warn("inline");\n</script>',
    files: { '/app.js': { body: '// app\nfunction report() {\n  console.error("from", "app");\n}\nreport();\n', contentType: 'text/javascript' } },
    handlers: { page: ['tovel-console-message'] },
    scripts: [CONSOLE_RECORDER, ...observer('console-message-observer')],
  });
  await page.page.waitForLoadState('load');
  const loaded = await bodies(page, 'tovel-console-message');
  assert.deepEqual(loaded, [
    { level: 'error', message: 'from app', lineNumber: 3, sourceId: 'https://app.test/app.js' },
    { level: 'warning', message: 'inline', lineNumber: 4, sourceId: 'https://app.test/index.html' },
  ]);

  // A call without a page location (evaluated code) reports the page URL.
  const calls = [
    ['console.log("a")', 'info', 'a'],
    ['console.info("b")', 'info', 'b'],
    ['console.debug("c")', 'debug', 'c'],
    ['console.warn("d")', 'warning', 'd'],
    ['console.error("e")', 'error', 'e'],
    [
      'const cyclic = {}; cyclic.self = cyclic; console.log("s", 1, { b: [2, "x"] }, null, undefined, true, cyclic, 10n, Symbol("t"), () => 1, Object.create(null), [undefined])',
      'info',
      's 1 {"b":[2,"x"]} null undefined true [object Object] 10 Symbol(t) () => 1 {} [null]',
    ],
    ['const e = new Error("no stack"); e.stack = ""; console.log(e)', 'info', 'no stack'],
  ];
  for (const [call] of calls) await page.evaluate('page', `{ ${call}; } true`);
  const posted = (await bodies(page, 'tovel-console-message')).slice(loaded.length);
  assert.deepEqual(posted, calls.map(([, level, message]) => ({ level, message, lineNumber: 0, sourceId: 'https://app.test/index.html' })));

  const error = await page.evaluate('page', 'console.error(new TypeError("boom")); true');
  assert.ok(error);
  const last = (await bodies(page, 'tovel-console-message')).at(-1);
  assert.match(last.message, /^TypeError: boom\n\s+at /);

  // Every call reached the methods found at install exactly once.
  assert.equal((await page.evaluate('page', 'window.reachedConsole')).length, loaded.length + calls.length + 1);
  await page.close();
});

test('the console observer wraps the original methods once and ignores console calls made while posting', async () => {
  const page = await harness.open({ handlers: { page: ['tovel-console-message'] }, scripts: [CONSOLE_RECORDER, ...observer('console-message-observer')] });
  // A second install with its guard cleared wraps the methods kept at the first.
  await page.evaluate('page', 'delete window.__tovelConsoleMessageObserverInstalled; true');
  await page.run('page', observerSource('console-message-observer'));
  await page.evaluate('page', 'window.reachedConsole.length = 0; console.log("once"); console.log({ toJSON() { console.warn("inside"); return "outer"; } }); true');
  assert.deepEqual((await bodies(page, 'tovel-console-message')).map((body) => body.message), ['once', '"outer"']);
  assert.deepEqual(await page.evaluate('page', 'window.reachedConsole'), ['log:1', 'log:1', 'warn:1']);
  assert.equal(await page.evaluate('page', 'console.__tovelConsoleMessageInFlight__'), false);

  // A failing handler loses the message, not the call.
  await page.setThrowing('page', 'tovel-console-message', true);
  assert.equal(await page.evaluate('page', 'console.error("lost"); window.reachedConsole.at(-1)'), 'error:1');
  assert.equal(await page.evaluate('page', 'console.__tovelConsoleMessageInFlight__'), false);
  await page.close();
});

// One second of a quiet tone, to play for real.
function wave(seconds = 1, rate = 8000) {
  const samples = seconds * rate;
  const data = Buffer.alloc(44 + samples * 2);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + samples * 2, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) data.writeInt16LE(Math.round(2000 * Math.sin(i / 4)), 44 + i * 2);
  return data;
}

test('media elements post when they start and stop playing and when the page becomes audible or silent', async () => {
  const page = await harness.open({
    html: '<!doctype html><audio id="first" src="/tone.wav" loop></audio>',
    files: { '/tone.wav': { body: wave(), contentType: 'audio/wav' } },
    handlers: { page: ['tovel-media-state'] },
    scripts: observer('media-state-observer'),
  });
  await page.page.waitForLoadState('load');
  await page.activate('page', 'true'); // playback with sound needs a user activation
  const started = { type: 'media-started-playing' };
  const paused = { type: 'media-paused' };
  const audible = (value) => ({ type: 'audio-state-changed', audible: value });
  const steps = [
    ['first.muted = true; await first.play()', [started]],
    ['first.muted = false', [audible(true)]],
    ['first.volume = 0', [audible(false)]],
    ['first.volume = 0.5', [audible(true)]],
    ['first.pause()', [paused, audible(false)]],
    ['first.dispatchEvent(new Event("pause"))', []],
    ['await first.play()', [started, audible(true)]],
    // Found by the mutation observer while playing: synchronised at once.
    [
      'const second = window.second = document.createElement("video"); second.src = "/tone.wav"; second.muted = true; second.loop = true; await second.play(); document.body.append(second)',
      [started],
    ],
    ['first.pause()', [paused, audible(false)]],
    ['window.second.muted = false', [audible(true)]],
    // Taken out of the document it pauses; played again there, it is heard.
    // Whether the engine pauses it before or after the mutation observer
    // looks decides which of the two posts comes first.
    ['window.second.remove()', [paused, audible(false)], { anyOrder: true }],
    ['await window.second.play()', [started, audible(true)]],
    ['window.second.pause()', [paused, audible(false)]],
    ['first.src = ""; first.load()', []],
  ];
  const expected = [];
  const sorted = (list) => list.map((body) => JSON.stringify(body)).sort();
  for (const [step, posts, { anyOrder = false } = {}] of steps) {
    await page.evaluate('page', `(async () => { const first = document.getElementById("first"); ${step}; return true; })()`);
    const before = expected.length;
    expected.push(...posts);
    const found = await settledBodies(page, 'tovel-media-state', expected.length, { quiet: 200 });
    if (anyOrder) {
      assert.deepEqual(sorted(found.slice(before)), sorted(posts), step);
      expected.splice(before, posts.length, ...found.slice(before, before + posts.length));
    }
    assert.deepEqual(found, expected, step);
  }
  await page.close();
});

test('an element playing before the observer can look is reported when found', async () => {
  const page = await harness.open({
    html: '<!doctype html><video id="v" src="/tone.wav" muted loop></video><script>document.getElementById("v").play();</script>',
    files: { '/tone.wav': { body: wave(), contentType: 'audio/wav' } },
    handlers: { page: [{ name: 'tovel-media-state', throws: true }] },
    scripts: observer('media-state-observer'),
  });
  await page.page.waitForLoadState('load');
  await page.evaluate('page', 'new Promise((resolve) => { const v = document.getElementById("v"); if (!v.paused) resolve(true); else v.onplaying = () => resolve(true); })');
  await page.setThrowing('page', 'tovel-media-state', false);
  // The failed post of the start still counts: the pause follows.
  await page.evaluate('page', 'document.getElementById("v").pause(); true');
  assert.deepEqual(await settledBodies(page, 'tovel-media-state', 1), [{ type: 'media-paused' }]);
  assert.deepEqual((await page.failed('page')).map((entry) => entry.body), [{ type: 'media-started-playing' }]);
  await page.close();
});

test('the theme colour is posted as hexadecimal text, or null, at install and after every change', async () => {
  const page = await harness.open({
    html: '<!doctype html><head><meta name="description" content="d"><meta name="Theme-Color" content="red"><meta name="theme-color" content="blue"></head><body></body>',
    handlers: { page: ['tovel-theme-color'] },
    scripts: observer('theme-color-observer'),
  });
  assert.deepEqual(await settledBodies(page, 'tovel-theme-color', 1), [{ color: '#FF0000' }]);
  const cases = [
    ['#abc', '#AABBCC'],
    [' #00ff7f ', '#00FF7F'],
    ['rgba(0, 128, 255, 0.5)', '#0080FF'],
    ['hsl(120 100% 50%)', '#00FF00'],
    ['transparent', '#000000'],
    ['not a colour', null],
    ['   ', null],
    ['', null],
    ['color(display-p3 1 0 0)', null],
  ];
  const expected = [{ color: '#FF0000' }];
  for (const [content, color] of cases) {
    await page.evaluate('page', `document.querySelectorAll("meta")[1].setAttribute("content", ${JSON.stringify(content)}); true`);
    expected.push({ color });
    assert.deepEqual(await settledBodies(page, 'tovel-theme-color', expected.length, { quiet: 50 }), expected, content);
  }
  const steps = [
    ['document.body.append(document.createElement("div"))', null],
    ['document.querySelectorAll("meta")[1].name = "other"', '#0000FF'],
    ['document.querySelectorAll("meta")[2].remove()', null],
  ];
  for (const [step, color] of steps) {
    await page.evaluate('page', `${step}; true`);
    expected.push({ color });
    assert.deepEqual(await settledBodies(page, 'tovel-theme-color', expected.length, { quiet: 50 }), expected, step);
  }
  await page.close();
});
