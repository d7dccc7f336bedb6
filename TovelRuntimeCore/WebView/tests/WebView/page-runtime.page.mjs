// The page runtime scripts in Chromium, as the runtime builds them (printed
// by TovelPreloadBridgeScripts): the same-origin sub-frame guard, the
// sub-frame API placeholder and the preload wrapper. The page at app.test
// holds a same-origin frame, a srcdoc frame and a frame from other.test.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const script = (args, input = '') => execFileSync(tool, args, { input, encoding: 'utf8' });
const guarded = (source) => script(['subframe-guard'], source);
const placeholder = (apiKey, sameOriginAPI) =>
  script(['subframe-placeholder', apiKey, sameOriginAPI ? 'same-origin-api' : 'no-same-origin-api']);
const preloadWrapper = (path, text) => script(['preload-wrapper', path], text);

const PRELOAD = 'tovel-preload';
const NOT_AVAILABLE =
  '[Tovel] window.tovelAPI is not available inside iframes (child frames). ' +
  'Tovel IPC and native APIs are only available in the top-level document. ' +
  'Use a separate window, or perform IPC in the parent document and communicate ' +
  'with the iframe via postMessage.';

let harness;
before(async () => {
  harness = await PageHarness.launch({ sameProcessFrames: true });
});
after(async () => {
  await harness.close();
});

/// Opens the page with its three frames and waits until they are loaded;
/// answers the page and the frame ids by name (main, same, srcdoc, cross).
async function openFramedPage(options) {
  const page = await harness.open({
    url: 'https://app.test/index.html',
    html:
      '<!doctype html><title>top</title>' +
      '<iframe name="same" src="https://app.test/same.html"></iframe>' +
      '<iframe name="srcdoc" srcdoc="<p>inline</p>"></iframe>' +
      '<iframe name="cross" src="https://other.test/cross.html"></iframe>',
    files: {
      '/same.html': { body: '<!doctype html><p>same</p>' },
      'https://other.test/cross.html': { body: '<!doctype html><p>cross</p>' },
    },
    ...options,
  });
  await page.page.waitForLoadState('load');
  const frames = { main: page.mainFrameId };
  for (const frame of await page.frameIds()) if (frame.name) frames[frame.name] = frame.id;
  assert.deepEqual(Object.keys(frames).sort(), ['cross', 'main', 'same', 'srcdoc']);
  return { page, frames };
}

test('the guard runs its script only in sub-frames that reach the top document, in any world', async () => {
  const marker = 'window.guardRuns = (window.guardRuns || 0) + 1; const localOnly = 1;';
  const { page, frames } = await openFramedPage({
    scripts: [
      { world: 'page', source: guarded(marker) },
      { world: PRELOAD, source: guarded(marker) },
      { world: PRELOAD, source: guarded(script(['preload-runtime'])) },
    ],
  });
  const expected = { main: 'undefined', same: 1, srcdoc: 1, cross: 'undefined' };
  for (const [name, runs] of Object.entries(expected)) {
    for (const world of ['page', PRELOAD]) {
      assert.equal(await page.evaluate(world, 'window.guardRuns ?? "undefined"', frames[name]), runs, `${name} ${world}`);
      assert.equal(await page.evaluate(world, 'typeof localOnly', frames[name]), 'undefined', `${name} ${world}`);
    }
    const bridge = await page.evaluate(PRELOAD, 'typeof window.__tovelPreloadBridge', frames[name]);
    assert.equal(bridge, runs === 1 ? 'object' : 'undefined', name);
  }
  await page.close();
});

test('the placeholder guards the API key in sub-frames, sparing same-origin frames when they get the API', async () => {
  for (const sameOriginAPI of [false, true]) {
    const { page, frames } = await openFramedPage({
      scripts: [
        { world: 'page', source: placeholder('tovelAPI', sameOriginAPI) },
        { world: 'page', source: placeholder('tovelAPI', sameOriginAPI) },
      ],
    });
    const guardedFrames = { main: false, same: !sameOriginAPI, srcdoc: !sameOriginAPI, cross: true };
    for (const [name, isGuarded] of Object.entries(guardedFrames)) {
      const state = await page.evaluate('page', 'JSON.stringify(Object.getOwnPropertyDescriptor(window, "tovelAPI") ?? null, (k, v) => k === "value" ? typeof v : v)', frames[name]);
      const descriptor = isGuarded ? { value: 'function', writable: false, enumerable: false, configurable: false } : null;
      assert.deepEqual(JSON.parse(state), descriptor, `${name}, same-origin API ${sameOriginAPI}`);
    }
    await page.close();
  }
});

test('the placeholder throws on every use but awaiting, serialising and symbol reads', async () => {
  const { page, frames } = await openFramedPage({ scripts: [{ world: 'page', source: placeholder('tovelAPI', true) }] });
  const throwing = ['window.tovelAPI.invoke', 'window.tovelAPI.files.read("x")', 'window.tovelAPI()', 'new window.tovelAPI()', 'window.tovelAPI.constructor'];
  for (const use of throwing) {
    const outcome = await page.evaluate('page', `(() => { try { ${use}; return 'no error'; } catch (e) { return e.constructor.name + ': ' + e.message; } })()`, frames.cross);
    assert.equal(outcome, 'Error: ' + NOT_AVAILABLE, use);
  }
  const passive = await page.evaluate(
    'page',
    `(async () => {
      const awaited = await window.tovelAPI;
      return [awaited === window.tovelAPI, JSON.stringify({ api: window.tovelAPI }), typeof window.tovelAPI[Symbol.toPrimitive],
              typeof window.tovelAPI.then, typeof window.tovelAPI.catch, typeof window.tovelAPI.finally, typeof window.tovelAPI.toJSON];
    })()`,
    frames.cross,
  );
  assert.deepEqual(passive, [true, '{}', 'undefined', 'undefined', 'undefined', 'undefined', 'undefined']);
  await page.close();
});

test('with same-origin frames exempt, the guarded page stub and the placeholder split the frames between them', async () => {
  const { page, frames } = await openFramedPage({
    scripts: [
      { world: 'page', source: 'window.tovelAPI = "the page got there first";' },
      { world: 'page', source: guarded(script(['page-stub', 'tovelAPI'])) },
      { world: 'page', source: placeholder('tovelAPI', true) },
    ],
  });
  // The early page script owns the key everywhere it ran first.
  assert.equal(await page.evaluate('page', 'window.tovelAPI', frames.main), 'the page got there first');
  assert.equal(await page.evaluate('page', 'window.tovelAPI', frames.cross), 'the page got there first');
  await page.close();

  const second = await openFramedPage({
    scripts: [
      { world: 'page', source: guarded(script(['page-stub', 'tovelAPI'])) },
      { world: 'page', source: placeholder('tovelAPI', true) },
    ],
  });
  const stubCall = '(() => { try { return typeof window.tovelAPI.files.read; } catch (e) { return e.message; } })()';
  assert.equal(await second.page.evaluate('page', stubCall, second.frames.same), 'function');
  assert.equal(await second.page.evaluate('page', stubCall, second.frames.srcdoc), 'function');
  assert.equal(await second.page.evaluate('page', stubCall, second.frames.cross), NOT_AVAILABLE);
  assert.equal(await second.page.evaluate('page', 'typeof window.tovelAPI', second.frames.main), 'undefined');
  await second.page.close();
});

test('the preload wrapper runs the preload in the global scope of its world and reports what it throws', async () => {
  const cases = [
    { path: '/app/ok.js', text: 'var preloadGlobal = 41; window.preloadRan = preloadGlobal + 1;' },
    { path: '/app/type.js', text: 'throw new TypeError("bad thing");', report: { name: 'TypeError', message: 'bad thing' }, stackNamesPath: 'once' },
    { path: '/app/string.js', text: 'throw "boom";', report: { name: 'Error', message: 'boom' } },
    { path: '/app/undefined.js', text: 'throw undefined;', report: { name: 'Error', message: 'undefined' } },
    { path: '/app/bare.js', text: 'throw Object.create(null);', report: { name: 'Error', message: 'Preload script threw an unknown error' } },
    {
      path: '/app/plain.js',
      text: 'throw { name: "Custom", message: "", stack: "at somewhere" };',
      report: { name: 'Custom', message: '[object Object]', stack: 'at somewhere\n    at /app/plain.js' },
    },
    { path: '/app/syntax.js', text: 'function (', report: { name: 'SyntaxError' }, stackNamesPath: 'yes' },
    { path: '/app/we"ird\\\nname\r.js', text: 'throw new Error("quoted");', report: { name: 'Error', message: 'quoted' }, stackNamesPath: 'once' },
  ];
  const page = await harness.open({
    handlers: { [PRELOAD]: ['tovel-preload-error'] },
    scripts: cases.map(({ path, text }) => ({ world: PRELOAD, source: preloadWrapper(path, text) })),
  });
  assert.equal(await page.evaluate(PRELOAD, 'window.preloadRan'), 42);
  assert.equal(await page.evaluate(PRELOAD, 'preloadGlobal'), 41);
  assert.equal(await page.evaluate('page', 'typeof window.preloadRan'), 'undefined');

  const reports = (await page.posted(PRELOAD)).map(({ name, body }) => {
    assert.equal(name, 'tovel-preload-error');
    return body;
  });
  const throwing = cases.filter((c) => c.report);
  assert.deepEqual(reports.map((r) => r.preloadPath), throwing.map((c) => c.path));
  for (const [index, c] of throwing.entries()) {
    const report = reports[index];
    for (const [key, value] of Object.entries(c.report)) assert.equal(report[key], value, `${c.path} ${key}`);
    // A stack that names the preload already (through its sourceURL) gets
    // no second mention.
    if (c.stackNamesPath) assert.ok(report.stack.includes(c.path), `${c.path}: ${report.stack}`);
    if (c.stackNamesPath === 'once') assert.equal(report.stack.split(c.path).length, 2, report.stack);
    if (!c.stackNamesPath && !('stack' in c.report)) assert.equal('stack' in report, false, c.path);
  }
  await page.close();
});

test('a preload that throws where nothing listens leaves the page undisturbed', async () => {
  const page = await harness.open({
    scripts: [
      { world: PRELOAD, source: preloadWrapper('/app/lost.js', 'throw new Error("nobody hears");') },
      { world: PRELOAD, source: 'window.afterPreload = true;' },
    ],
  });
  assert.equal(await page.evaluate(PRELOAD, 'window.afterPreload'), true);
  await page.run(PRELOAD, preloadWrapper('/app/lost.js', 'throw new Error("again");'));
  await page.close();
});
