// The preload world's console bridge in Chromium: console calls keep printing
// through the methods found first and post { level, message } to "logger";
// calls made while one is at work are dropped; a missing or throwing handler
// and a frozen console leave the page's logging working.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const PRELOAD = 'tovel-preload';
const bridge = readFileSync(join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/console-bridge.js'), 'utf8');

// Stands in for the console methods the bridge finds: records what reaches
// them instead of printing.
const printer = `window.printed = [];
for (const method of ['log', 'debug', 'info', 'warn', 'error']) {
  console[method] = (...args) => { window.printed.push([method, ...args.map((a) => typeof a === 'string' ? a : typeof a)]); };
}`;

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

async function openBridged({ handlers = ['logger'], before: early = [], after: late = [] } = {}) {
  return harness.open({
    handlers: { [PRELOAD]: handlers },
    scripts: [printer, ...early, bridge, ...late].map((source) => ({ world: PRELOAD, source })),
  });
}

// Runs console calls in the preload world; answers what was printed and
// posted by them.
async function consoleCalls(page, calls) {
  const printedBefore = (await page.evaluate(PRELOAD, 'window.printed')).length;
  const postedBefore = (await page.posted(PRELOAD)).length;
  await page.evaluate(PRELOAD, `(() => { ${calls} })()`);
  return {
    printed: (await page.evaluate(PRELOAD, 'window.printed')).slice(printedBefore),
    posted: (await page.posted(PRELOAD)).slice(postedBefore).map(({ name, body }) => {
      assert.equal(name, 'logger');
      return body;
    }),
  };
}

test('each console method prints as before and posts its level and the joined arguments', async () => {
  const page = await openBridged();
  const cases = [
    ['console.log("a", 1, { x: [1] })', { level: 'debug', message: 'a 1 {\n  "x": [\n    1\n  ]\n}' }],
    ['console.debug(undefined, null, true, "")', { level: 'debug', message: 'undefined null true ' }],
    ['console.info()', { level: 'info', message: '' }],
    ['const cyclic = {}; cyclic.self = cyclic; console.warn(cyclic, 10n, Symbol("s"))', { level: 'warning', message: '[object Object] 10 Symbol(s)' }],
    ['const e = new RangeError("far"); e.stack = 42; console.error(e, "after")', { level: 'error', message: 'far after' }],
    ['console.log({ toJSON() { return undefined; } }, function named() {})', { level: 'debug', message: '[object Object] function named() {}' }],
  ];
  for (const [call, body] of cases) {
    const { printed, posted } = await consoleCalls(page, call);
    assert.deepEqual(posted, [body], call);
    assert.equal(printed.length, 1, call);
  }

  const thrown = await consoleCalls(page, 'console.error(new TypeError("bad thing"))');
  assert.match(thrown.posted[0].message, /^TypeError: bad thing\n\s+at /);
  assert.deepEqual(thrown.printed, [['error', 'object']]);

  const kept = await page.evaluate(
    PRELOAD,
    `['log', 'debug', 'info', 'warn', 'error'].map((m) => console.__tovelOriginalConsole__[m] !== console[m] &&
       String(console.__tovelOriginalConsole__[m]).includes('window.printed'))`,
  );
  assert.deepEqual(kept, [true, true, true, true, true]);
  assert.equal(await page.evaluate(PRELOAD, 'console.__tovelLoggingInitialized__'), true);
  // The page world's console is its own.
  assert.equal(await page.evaluate('page', 'String(console.log).includes("[native code]")'), true);
  await page.close();
});

test('a console call made while the bridge is at work neither prints nor posts', async () => {
  // The native side echoing each posted line back into the console.
  const echo = `const logger = window.webkit.messageHandlers.logger;
    const post = logger.postMessage.bind(logger);
    logger.postMessage = (body) => {
      window.flagWhilePosting = console.__tovelLoggingInFlight__;
      console.log('echo: ' + body.message);
      console.error('echo again');
      return post(body);
    };`;
  const page = await openBridged({ before: [echo] });
  const echoed = await consoleCalls(page, 'console.info("one")');
  assert.deepEqual(echoed, { printed: [['info', 'one']], posted: [{ level: 'info', message: 'one' }] });
  assert.equal(await page.evaluate(PRELOAD, 'window.flagWhilePosting'), true);
  assert.equal(await page.evaluate(PRELOAD, 'console.__tovelLoggingInFlight__'), false);

  // A value that logs while it is being described.
  const nested = await consoleCalls(page, 'console.warn({ toJSON() { console.log("inside"); return "v"; } })');
  assert.deepEqual(nested, { printed: [['warn', 'object']], posted: [{ level: 'warning', message: '"v"' }] });

  await page.close();

  // Frozen afterwards, the console can no longer take the flag; the guard holds anyway.
  const later = await openBridged({ after: ['Object.freeze(console);'] });
  const frozen = await consoleCalls(later, 'console.warn({ toJSON() { console.log("inside"); return "w"; } }); console.log("next")');
  assert.deepEqual(frozen.posted, [{ level: 'warning', message: '"w"' }, { level: 'debug', message: 'next' }]);
  assert.deepEqual(frozen.printed, [['warn', 'object'], ['log', 'next']]);
  await later.close();
});

test('without a logger handler, or with one that throws, console calls still print and never throw', async () => {
  const throwing = `window.webkit.messageHandlers.logger.postMessage = () => { throw new Error('handler gone'); };`;
  const setups = [
    { name: 'missing', options: { handlers: [] } },
    { name: 'throwing', options: { before: [throwing] } },
    { name: 'no webkit object', options: { handlers: [], before: ['delete window.webkit;'] } },
  ];
  for (const { name, options } of setups) {
    const page = await openBridged(options);
    const { printed } = await consoleCalls(page, 'console.log("first"); console.error("second", {});');
    assert.deepEqual(printed, [['log', 'first'], ['error', 'second', 'object']], name);
    assert.equal(await page.evaluate(PRELOAD, 'console.__tovelLoggingInFlight__'), false, name);
    await page.close();
  }
});

test('the bridge installs once, reuses kept originals and leaves a frozen console alone', async () => {
  // A second run of the bridge wraps nothing twice.
  const twice = await openBridged({ after: [bridge] });
  assert.deepEqual((await consoleCalls(twice, 'console.log("once")')).posted, [{ level: 'debug', message: 'once' }]);
  await twice.close();

  // Originals kept by an earlier run of this document are used as they are.
  const keptEarlier = `console.__tovelOriginalConsole__ = { log: (...a) => window.printed.push(['kept', ...a]) };`;
  const reused = await openBridged({ before: [keptEarlier] });
  const calls = await consoleCalls(reused, 'console.log("x"); console.info("y")');
  assert.deepEqual(calls.printed, [['kept', 'x']]);
  assert.deepEqual(calls.posted, [{ level: 'debug', message: 'x' }, { level: 'info', message: 'y' }]);
  await reused.close();

  const frozen = await openBridged({ before: ['Object.freeze(console);'], after: ['window.afterBridge = true;'] });
  assert.equal(await frozen.evaluate(PRELOAD, 'window.afterBridge'), true);
  const unbridged = await consoleCalls(frozen, 'console.log("plain")');
  assert.deepEqual(unbridged, { printed: [['log', 'plain']], posted: [] });
  await frozen.close();

  // A page replacing JSON afterwards does not change the messages.
  const replaced = await openBridged({ after: ['JSON.stringify = () => { throw new Error("no JSON"); };'] });
  assert.deepEqual((await consoleCalls(replaced, 'console.log({ a: 1 })')).posted, [{ level: 'debug', message: '{\n  "a": 1\n}' }]);
  await replaced.close();
});
