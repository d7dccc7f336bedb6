// The preload bridge's page scripts in Chromium: the value codec, the preload
// registry, the register script with its stub functions, the call, callback
// and unsubscribe scripts and the page stub, each as the runtime builds it
// (printed by TovelPreloadBridgeScripts). A small relay plays the native
// side: it takes what the worlds post to the stubbed handlers and runs the
// bridge's scripts in the worlds the native bridge runs them in.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const script = (...args) => execFileSync(tool, args, { encoding: 'utf8' });
const registerScript = (worldId, apiKey, shape) =>
  execFileSync(tool, ['register', String(worldId), apiKey], { input: JSON.stringify(shape), encoding: 'utf8' });

const PRELOAD = 'tovel-preload';
const preloadRuntime = script('preload-runtime');
const callScript = script('call');
const callbackScript = script('callback');
const unsubscribeScript = script('unsubscribe');
const pageStub = script('page-stub', 'tovelAPI');

const worldName = (worldId) => (worldId === 0 ? 'page' : worldId === 999 ? PRELOAD : `tovel-electron-world-${worldId}`);

/// The expression that runs `body` as an async function with named
/// arguments, as the engine's `callAsyncJavaScript` does.
function asyncCall(body, args = {}) {
  const names = Object.keys(args);
  const values = names.map((name) => JSON.stringify(args[name] === undefined ? null : args[name]));
  return `(async function (${names.join(', ')}) {\n${body}\n})(${values.join(', ')})`;
}

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

/// A page with the bridge's handlers stubbed in the page world, the preload
/// world and `extraWorlds`, the preload runtime and the page stub installed,
/// and the preload script `preload` (run in the preload world).
async function openBridgePage({ preload = '', extraWorlds = [], withPageStub = true, pageScript } = {}) {
  const handlers = {
    page: [{ name: 'tovel-bridge', reply: true }],
    [PRELOAD]: ['tovel-bridge-register', 'tovel-bridge-cb'],
  };
  for (const world of extraWorlds) handlers[world] = [{ name: 'tovel-bridge', reply: true }];
  const scripts = [{ world: PRELOAD, source: preloadRuntime }];
  if (withPageStub) scripts.push({ world: 'page', source: pageStub });
  if (preload) scripts.push({ world: PRELOAD, source: preload });
  if (pageScript) scripts.push({ world: 'page', source: pageScript });
  return harness.open({ handlers, scripts });
}

/// Plays the native side: registrations, calls, unsubscriptions and
/// callbacks posted so far (and while it runs) are carried out the way the
/// native bridge does. Returns a stop function.
function relay(page, { worlds = ['page'] } = {}) {
  let running = true;
  let registerSeen = 0;
  let callbackSeen = 0;
  const log = { registrations: [], callbacks: [] };
  const reply = (outcome) => {
    if (outcome && outcome.__ok === true) {
      if (outcome.__undefined === true) return { __tovelBridgeReply: true, ok: true, undefined: true };
      return { __tovelBridgeReply: true, ok: true, value: 'v' in outcome ? outcome.v : null };
    }
    if (outcome && '__ok' in outcome) {
      const answer = { __tovelBridgeReply: true, ok: false, message: typeof outcome.msg === 'string' ? outcome.msg : 'Unknown error' };
      if (outcome.details && Object.keys(outcome.details).length > 0) answer.details = outcome.details;
      return answer;
    }
    return { __tovelBridgeReply: true, ok: true, value: outcome ?? null };
  };
  const pump = async () => {
    const preloadPosts = await page.posted(PRELOAD);
    for (const { name, body } of preloadPosts.slice(registerSeen + callbackSeen)) {
      if (name === 'tovel-bridge-register') {
        registerSeen += 1;
        if (body.type === 'unsubscribe') {
          await page.evaluate(PRELOAD, asyncCall(unsubscribeScript, { subId: body.subId }));
          continue;
        }
        const worldId = typeof body.worldId === 'number' ? body.worldId : 0;
        const outcome = await page.evaluate(worldName(worldId), asyncCall(registerScript(worldId, body.apiKey, body.shape)));
        log.registrations.push(outcome);
      } else {
        callbackSeen += 1;
        const worldId = typeof body.worldId === 'number' ? body.worldId : 0;
        try {
          await page.evaluate(worldName(worldId), asyncCall(callbackScript, { cbId: body.cbId, args: body.args }));
          log.callbacks.push({ ok: true });
        } catch (error) {
          log.callbacks.push({ ok: false, error: error.message });
        }
      }
    }
    for (const world of worlds) {
      const pending = await page.evaluate(world, 'window.__tovelHarness.pending.length');
      for (let index = 0; index < pending; index += 1) {
        const body = await page.evaluate(world, 'window.__tovelHarness.pending[0].body');
        let answer = null;
        if (body && body.type === 'unsubscribe' && typeof body.subId === 'string') {
          await page.evaluate(PRELOAD, asyncCall(unsubscribeScript, { subId: body.subId }));
        } else {
          answer = reply(await page.evaluate(PRELOAD, asyncCall(callScript, { fnId: body.fnId, args: body.args, subId: typeof body.subId === 'string' ? body.subId : null })));
        }
        await page.evaluate(world, `window.__tovelHarness.pending.shift().resolve(${JSON.stringify(answer)}); true`);
      }
    }
  };
  const loop = (async () => {
    while (running) {
      await pump();
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  })();
  return {
    log,
    async stop() {
      running = false;
      await loop;
    },
  };
}

// ---------------------------------------------------------------- the value codec

test('values cross the codec with their kinds, numbers, holes, shared parts and cycles', async () => {
  const page = await openBridgePage();
  const result = await page.evaluate(PRELOAD, `(() => {
    const { wrap, unwrap } = window.__tovelBridgeStructuredClone;
    const roundTrip = (value) => unwrap(JSON.parse(JSON.stringify(wrap(value))));
    const out = {};
    out.numbers = roundTrip([-0, NaN, Infinity, -Infinity, 1.5, 2 ** 53]).map((n) => Object.is(n, -0) ? '-0' : String(n));
    out.bigint = roundTrip(12345678901234567890n) === 12345678901234567890n;
    const date = roundTrip(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    out.date = date instanceof Date && date.toISOString();
    const copy = roundTrip(/a+b/gi);
    const decoded = unwrap({ __tovelBridgeStructuredCloneV1: { type: 'RegExp', id: 1, source: 'x', flags: 'g', lastIndex: '3' } });
    out.regex = [copy.source, copy.flags, decoded.lastIndex];
    const map = roundTrip(new Map([[{ k: 1 }, 'one'], ['two', new Set([1, 'x'])]]));
    out.map = [...map].map(([k, v]) => [k, v instanceof Set ? [...v] : v]);
    const sparse = roundTrip([1, , 3]);
    out.sparse = [sparse.length, 1 in sparse, sparse[2]];
    const buffer = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]).buffer;
    const view = roundTrip(new Uint16Array(buffer, 2, 2));
    out.view = [view.constructor.name, view.byteOffset, view.buffer.byteLength, [...new Uint8Array(view.buffer)]];
    const dataView = roundTrip(new DataView(buffer, 5, 3));
    out.dataView = [dataView.byteLength, dataView.getUint8(0)];
    out.arrayBuffer = [...new Uint8Array(roundTrip(buffer.slice(6)))];
    const error = new RangeError('too far');
    const errorCopy = roundTrip(error);
    out.error = [errorCopy.constructor === Error, errorCopy.name, errorCopy.message, errorCopy.stack === error.stack];
    const cyclic = { name: 'root' }; cyclic.self = cyclic;
    const envelope = wrap(cyclic).__tovelBridgeStructuredCloneV1;
    out.cycleNode = envelope.value[1][1];
    const cycle = roundTrip(cyclic);
    out.cycle = cycle.self === cycle;
    const shared = { n: 1 };
    const twice = roundTrip({ a: shared, b: shared });
    out.shared = twice.a === twice.b;
    const proto = roundTrip(JSON.parse('{"__proto__": {"polluted": true}}'));
    out.proto = [Object.getPrototypeOf(proto) === Object.prototype, Object.keys(proto), proto.__proto__.polluted, 'polluted' in {}];
    const nullProto = Object.create(null); nullProto.x = 1;
    out.nullProto = roundTrip(nullProto).x;
    return out;
  })()`);
  assert.deepEqual(result.numbers, ['-0', 'NaN', 'Infinity', '-Infinity', '1.5', '9007199254740992']);
  assert.equal(result.bigint, true);
  assert.equal(result.date, '2026-01-02T03:04:05.006Z');
  assert.deepEqual(result.regex, ['a+b', 'gi', 3]);
  assert.deepEqual(result.map, [[{ k: 1 }, 'one'], ['two', [1, 'x']]]);
  assert.deepEqual(result.sparse, [3, false, 3]);
  assert.deepEqual(result.view, ['Uint16Array', 0, 4, [2, 3, 4, 5]]);
  assert.deepEqual(result.dataView, [3, 5]);
  assert.deepEqual(result.arrayBuffer, [6, 7]);
  assert.deepEqual(result.error, [true, 'RangeError', 'too far', true]);
  assert.deepEqual(result.cycleNode, { type: 'Reference', id: 1 });
  assert.equal(result.cycle, true);
  assert.equal(result.shared, true);
  assert.deepEqual(result.proto, [true, ['__proto__'], true, false]);
  assert.equal(result.nullProto, 1);
  await page.close();
});

test('the codec refuses what cannot be cloned and rejects envelopes it cannot trust', async () => {
  const page = await openBridgePage();
  const result = await page.evaluate(PRELOAD, `(() => {
    const { wrap, unwrap } = window.__tovelBridgeStructuredClone;
    const attempt = (f) => { try { return ['ok', f()]; } catch (e) { return [e.constructor.name, e.message]; } };
    const E = (node) => ({ __tovelBridgeStructuredCloneV1: node });
    return {
      fn: attempt(() => wrap({ f() {} })),
      symbol: attempt(() => wrap(Symbol('s'))),
      node: attempt(() => wrap(document.body)),
      blob: attempt(() => wrap(new Blob(['x']))),
      secondKey: attempt(() => unwrap({ __tovelBridgeStructuredCloneV1: { type: 'Null' }, other: 1 }).other),
      plain: attempt(() => unwrap('text')),
      dangling: attempt(() => unwrap(E({ type: 'Array', id: 1, value: [{ type: 'Reference', id: 2 }] }))),
      unknown: attempt(() => unwrap(E({ type: 'Function', value: 'alert(1)' }))),
      badTypedArray: attempt(() => unwrap(E({ type: 'TypedArray', id: 1, name: 'Function', value: '' }))),
      notAList: attempt(() => unwrap(E({ type: 'Object', id: 1, value: 'x' }))),
    };
  })()`);
  assert.deepEqual(result.fn, ['TypeError', 'An object could not be cloned.']);
  assert.deepEqual(result.symbol, ['TypeError', 'An object could not be cloned.']);
  assert.deepEqual(result.node, ['TypeError', 'An object could not be cloned.']);
  assert.deepEqual(result.blob, ['TypeError', 'An object could not be cloned.']);
  assert.deepEqual(result.secondKey, ['ok', 1]);
  assert.deepEqual(result.plain, ['ok', 'text']);
  assert.deepEqual(result.dangling, ['Error', 'Invalid bridge reference id: 2']);
  assert.deepEqual(result.unknown, ['Error', 'Invalid bridge value type: Function']);
  assert.deepEqual(result.badTypedArray, ['Error', 'Invalid bridge value type: TypedArray']);
  assert.deepEqual(result.notAList, ['Error', 'Invalid bridge value type: Object']);
  await page.close();
});

// ---------------------------------------------------------------- scripts run by the native side

test('the call script reports results, undefined, failures with primitive details and unknown functions', async () => {
  const page = await openBridgePage({
    preload: `
      const bridge = window.__tovelPreloadBridge;
      bridge.register('value', (a, b) => ({ sum: a + b.n, when: new Date(0) }));
      bridge.register('nothing', () => undefined);
      bridge.register('nul', () => null);
      bridge.register('text', async () => 'hi');
      bridge.register('unclonable', () => ({ f() {} }));
      bridge.register('throwsCoded', () => { const e = new Error('denied'); e.code = 'EPERM'; e.count = 2; e.nested = { x: 1 }; throw e; });
      bridge.register('throwsString', () => { throw 'plain failure'; });
      bridge.register('undefinedArg', (...args) => [args.length, args[0] === undefined]);
    `,
  });
  const run = (fnId, args, subId = null) => page.evaluate(PRELOAD, asyncCall(callScript, { fnId, args, subId }));
  const envelopes = await page.evaluate(PRELOAD, `[1, { n: 2 }].map((v) => window.__tovelBridgeStructuredClone.wrap(v))`);
  const value = await run('value', envelopes);
  assert.equal(value.__ok, true);
  const decoded = await page.evaluate(PRELOAD, `(() => { const v = window.__tovelBridgeStructuredClone.unwrap(${JSON.stringify(value.v)}); return [v.sum, v.when instanceof Date]; })()`);
  assert.deepEqual(decoded, [3, true]);
  assert.deepEqual(await run('nothing', []), { __ok: true, __undefined: true });
  assert.deepEqual(await run('nul', []), { __ok: true, v: null });
  assert.deepEqual(await run('text', []), { __ok: true, v: 'hi' });
  assert.deepEqual(await run('unclonable', []), { __ok: true, v: null });
  assert.deepEqual(await run('throwsCoded', []), { __ok: false, msg: 'denied', details: { code: 'EPERM', count: 2 } });
  assert.deepEqual(await run('throwsString', []), { __ok: false, msg: 'plain failure', details: {} });
  assert.deepEqual(await run('missing', []), { __ok: false, msg: 'Unknown bridge function: missing', details: {} });
  assert.deepEqual(await run('undefinedArg', [{ __tovelBridgeUndefined: true }]), { __ok: true, v: { __tovelBridgeStructuredCloneV1: { type: 'Array', id: 1, value: [{ type: 'Number', value: '1' }, { type: 'Boolean', value: true }] } } });
  assert.deepEqual(await run('value', [{ __tovelBridgeStructuredCloneV1: { type: 'Reference', id: 9 } }]), { __ok: false, msg: 'Invalid bridge reference id: 9', details: {} });
  await page.close();
});

test('subscriptions end once, and callbacks of a cancelled call are ignored in their world', async () => {
  const page = await openBridgePage({
    preload: `
      window.cleanups = 0;
      window.__tovelPreloadBridge.register('watch', (listener) => { window.listener = listener; return () => { window.cleanups += 1; }; });
    `,
  });
  const started = await page.evaluate(PRELOAD, asyncCall(callScript, { fnId: 'watch', args: [{ __tovelCb: { id: 'cb_1', worldId: 0 } }], subId: 'sub_1' }));
  assert.deepEqual(started, { __ok: true, v: null });
  await page.evaluate(PRELOAD, `window.listener('tick', new Map([[1, 2]])); true`);
  const [posted] = await page.posted(PRELOAD);
  assert.equal(posted.name, 'tovel-bridge-cb');
  assert.equal(posted.body.cbId, 'cb_1');
  assert.equal(posted.body.worldId, 0);
  assert.equal(posted.body.args[1].__tovelBridgeStructuredCloneV1.type, 'Map');
  // The page world holds the callback; the callback script finds and calls it.
  await page.evaluate('page', `window.__tovelCb = { _m: new Map([['cb_1', (...args) => { window.received = args; }]]), _c: 1 }; true`);
  await page.evaluate('page', asyncCall(callbackScript, { cbId: 'cb_1', args: posted.body.args }));
  assert.deepEqual(await page.evaluate('page', '[window.received[0], window.received[1] instanceof Map, window.received[1].get(1)]'), ['tick', true, 2]);
  // Cancelled: the id is gone from the table and the callback script ignores it.
  await page.evaluate('page', `window.__tovelCb._m.delete('cb_1'); window.received = null; true`);
  await page.evaluate('page', asyncCall(callbackScript, { cbId: 'cb_1', args: posted.body.args }));
  assert.equal(await page.evaluate('page', 'window.received'), null);
  await page.evaluate(PRELOAD, asyncCall(unsubscribeScript, { subId: 'sub_1' }));
  await page.evaluate(PRELOAD, asyncCall(unsubscribeScript, { subId: 'sub_1' }));
  assert.equal(await page.evaluate(PRELOAD, 'window.cleanups'), 1);
  // A callback that throws fails the script, for the native side to log.
  await page.evaluate('page', `window.__tovelCb._m.set('cb_2', () => { throw new Error('listener broke'); }); true`);
  await assert.rejects(page.evaluate('page', asyncCall(callbackScript, { cbId: 'cb_2', args: [] })), /listener broke/);
  await page.close();
});

// ---------------------------------------------------------------- the register script

test('registration defines the shape, frozen and sorted, under exactly the given key, once', async () => {
  const page = await openBridgePage({ withPageStub: false });
  const key = 'odd"key\\with\nbreak\r';
  const shape = {
    zeta: { type: 'data', value: { list: [1, { deep: true }], text: 'a"b\\c\n' } },
    alpha: { type: 'function', id: 'alpha' },
    nested: { inner: { type: 'function', id: 'inner' }, skippedNumber: 5, skippedText: 'x' },
    computed: { type: 'page-function', source: '(a) => a * 2' },
    noSource: { type: 'page-function' },
    other: { type: 'something' },
  };
  const outcome = await page.evaluate('page', asyncCall(registerScript(0, key, shape)));
  assert.deepEqual(outcome, { __ok: true, alreadyDefined: false, previousType: 'undefined' });
  const seen = await page.evaluate('page', `(() => {
    const api = window[${JSON.stringify(key)}];
    const descriptor = Object.getOwnPropertyDescriptor(window, ${JSON.stringify(key)});
    return {
      keys: Object.keys(api),
      nestedKeys: Object.keys(api.nested),
      frozen: [Object.isFrozen(api), Object.isFrozen(api.nested), Object.isFrozen(api.zeta), Object.isFrozen(api.zeta.list[1])],
      data: api.zeta,
      computed: api.computed(21),
      absent: [api.noSource === undefined, api.other === undefined, 'noSource' in api],
      descriptor: [descriptor.writable, descriptor.configurable, descriptor.enumerable],
      types: [typeof api.alpha, typeof api.nested.inner],
    };
  })()`);
  assert.deepEqual(seen.keys, ['alpha', 'computed', 'noSource', 'other', 'zeta', 'nested'].sort());
  assert.deepEqual(seen.nestedKeys, ['inner']);
  assert.deepEqual(seen.frozen, [true, true, true, true]);
  assert.deepEqual(seen.data, { list: [1, { deep: true }], text: 'a"b\\c\n' });
  assert.equal(seen.computed, 42);
  assert.deepEqual(seen.absent, [true, true, true]);
  assert.deepEqual(seen.descriptor, [false, false, true]);
  assert.deepEqual(seen.types, ['function', 'function']);
  const second = await page.evaluate('page', asyncCall(registerScript(0, key, { other: { type: 'function', id: 'x' } })));
  assert.equal(second.__ok, false);
  assert.equal(second.alreadyDefined, true);
  assert.equal(second.previousType, 'object');
  assert.match(second.reason, /redefine/);
  assert.deepEqual(await page.evaluate('page', `Object.keys(window[${JSON.stringify(key)}]).length`), 6);
  await page.close();
});

test('a stub without a usable handler rejects with NativeBridgeUnavailableError and never throws at the page', async () => {
  const page = await openBridgePage({ withPageStub: false });
  // World 7 has no "tovel-bridge" handler at all.
  await page.evaluate('tovel-electron-world-7', asyncCall(registerScript(7, 'api', { ping: { type: 'function', id: 'ping' } })));
  const missing = await page.evaluate('tovel-electron-world-7', `(async () => {
    const pending = window.api.ping(() => {});
    pending();  // cancelling without a handler posts nothing and throws nothing
    try { await pending; return 'resolved'; } catch (e) { return [e.name, e.message, e.code, e.nativeBridgeUnavailable, window.__tovelCb._m.size]; }
  })()`);
  assert.deepEqual(missing, ['NativeBridgeUnavailableError', 'Native bridge is unavailable', 'native_bridge_unavailable', true, 0]);
  // In the page world the handler exists but its post throws or rejects.
  await page.evaluate('page', asyncCall(registerScript(0, 'api', { ping: { type: 'function', id: 'ping' } })));
  const failing = await page.evaluate('page', `(async () => {
    const handler = window.webkit.messageHandlers['tovel-bridge'];
    const results = [];
    handler.postMessage = () => { throw new Error('engine gone'); };
    try { await window.api.ping(() => {}); } catch (e) { results.push([e.name, window.__tovelCb._m.size]); }
    handler.postMessage = () => Promise.reject(new Error('native side said no'));
    try { await window.api.ping(); } catch (e) { results.push([e.name, e.message]); }
    const unhandled = [];
    window.addEventListener('unhandledrejection', (event) => unhandled.push(event.reason && event.reason.name));
    window.api.ping();   // kept only as a cleanup function: its rejection is not reported
    await new Promise((resolve) => setTimeout(resolve, 50));
    results.push(unhandled.length);
    try { window.api.ping(Symbol('x')); } catch (e) { results.push([e.name, e.message]); }
    return results;
  })()`);
  assert.deepEqual(failing, [
    ['NativeBridgeUnavailableError', 0],
    ['NativeBridgeUnavailableError', 'Native bridge is unavailable'],
    0,
    ['TypeError', 'An object could not be cloned.'],
  ]);
  await page.close();
});

test('stub replies: values are unwrapped, failures become errors with their primitive details', async () => {
  const page = await openBridgePage({ withPageStub: false });
  await page.evaluate('page', asyncCall(registerScript(0, 'api', { f: { type: 'function', id: 'f' } })));
  await page.answer('page', 'tovel-bridge', `(body) => {
    switch (body.args[0].__tovelBridgeStructuredCloneV1.value) {
      case 'value': return { __tovelBridgeReply: true, ok: true, value: { __tovelBridgeStructuredCloneV1: { type: 'Set', id: 1, value: [{ type: 'String', value: 's' }] } } };
      case 'undefined': return { __tovelBridgeReply: true, ok: true, undefined: true, value: 'ignored' };
      case 'noValue': return { __tovelBridgeReply: true, ok: true };
      case 'failure': return { __tovelBridgeReply: true, ok: false, message: 'nope', details: { code: 'E1', n: 3, nested: { x: 1 }, constructor: 'bad' } };
      case 'bare': return { __tovelBridgeReply: true, ok: false };
      default: return 'not a reply';
    }
  }`);
  const results = await page.evaluate('page', `(async () => {
    const settle = async (value) => { try { return ['ok', await value]; } catch (e) { return ['error', e.message, e.code ?? null, e.n ?? null, Object.prototype.hasOwnProperty.call(e, 'nested'), Object.prototype.hasOwnProperty.call(e, 'constructor')]; } };
    const value = await settle(window.api.f('value'));
    return {
      value: [value[0], value[1] instanceof Set, [...value[1]]],
      undefined: await settle(window.api.f('undefined')),
      noValue: await settle(window.api.f('noValue')),
      failure: await settle(window.api.f('failure')),
      bare: await settle(window.api.f('bare')),
      other: await settle(window.api.f('other')),
      posted: window.__tovelHarness.posted.map((p) => p.body.subId),
    };
  })()`);
  assert.deepEqual(results.value, ['ok', true, ['s']]);
  assert.deepEqual(results.undefined, ['ok', null]);
  assert.deepEqual(results.noValue, ['ok', null]);
  assert.deepEqual(results.failure, ['error', 'nope', 'E1', 3, false, false]);
  assert.deepEqual(results.bare, ['error', 'Unknown error', null, null, false, false]);
  assert.deepEqual(results.other, ['ok', 'not a reply']);
  assert.deepEqual(results.posted, ['sub_1', 'sub_2', 'sub_3', 'sub_4', 'sub_5', 'sub_6']);
  await page.close();
});

// ---------------------------------------------------------------- end to end

const preloadApp = `
  const bridge = window.__tovelPreloadBridge;
  window.unsubscribed = [];
  bridge.register('files.stat', async (path, options) => ({ path, size: 42, modified: new Date(1000), tags: new Set(options.tags), raw: new Uint8Array([7, 8, 9]) }));
  bridge.register('files.fail', async () => { const e = new Error('no such file'); e.code = 'ENOENT'; throw e; });
  bridge.register('clock.subscribe', (onTick) => {
    let n = 0;
    const timer = setInterval(() => onTick({ n: ++n, at: new Date(n) }), 5);
    return () => { clearInterval(timer); window.unsubscribed.push('clock'); };
  });
  bridge.register('echo', (value) => value);
  window.webkit.messageHandlers['tovel-bridge-register'].postMessage({
    apiKey: 'tovelAPI',
    shape: {
      files: { stat: { type: 'function', id: 'files.stat' }, fail: { type: 'function', id: 'files.fail' } },
      clock: { subscribe: { type: 'function', id: 'clock.subscribe' } },
      echo: { type: 'function', id: 'echo' },
      version: { type: 'data', value: { major: 1, tags: ['a'] } },
    },
  });
  window.webkit.messageHandlers['tovel-bridge-register'].postMessage({ worldId: 7, apiKey: 'isolatedAPI', shape: { echo: { type: 'function', id: 'echo' } } });
`;

test('a preload API reaches the page through the context bridge', async () => {
  const page = await openBridgePage({
    preload: preloadApp,
    extraWorlds: ['tovel-electron-world-7'],
    // Page code that runs before the registration arrives calls through the placeholder.
    pageScript: `window.early = window.tovelAPI.files.stat('/early', { tags: ['x'] }); const placeholder = window.tovelAPI; window.awaitedPlaceholder = Promise.resolve(placeholder).then((v) => v === placeholder);`,
  });
  const native = relay(page, { worlds: ['page', 'tovel-electron-world-7'] });
  try {
    const result = await page.evaluate('page', `(async () => {
      const early = await window.early;
      const stat = await window.tovelAPI.files.stat('/tmp/a', { tags: ['x', 'y'] });
      let failure;
      try { await window.tovelAPI.files.fail(); } catch (e) { failure = [e.message, e.code]; }
      const cyclic = { name: 'c', when: new Date(5), list: [1, , 3], bytes: new Float64Array([0.5, -0]) };
      cyclic.self = cyclic;
      const echoed = await window.tovelAPI.echo(cyclic);
      const ticks = [];
      let cancel;
      await new Promise((resolve) => {
        cancel = window.tovelAPI.clock.subscribe((tick) => { ticks.push(tick); if (ticks.length === 3) resolve(); });
      });
      const subscribed = await cancel;
      cancel();
      const callbacksLeft = window.__tovelCb._m.size;
      return {
        early: [early.path, [...early.tags]],
        placeholderAwaited: await window.awaitedPlaceholder,
        stat: [stat.path, stat.size, stat.modified instanceof Date && stat.modified.getTime(), [...stat.tags], stat.raw instanceof Uint8Array && [...stat.raw]],
        failure,
        echoed: [echoed.self === echoed, echoed.when.getTime(), echoed.list.length, 1 in echoed.list, Object.is(echoed.bytes[1], -0), echoed.bytes.constructor.name],
        ticks: ticks.map((tick) => [tick.n, tick.at instanceof Date]),
        subscribed,
        callbacksLeft,
        frozen: Object.isFrozen(window.tovelAPI) && Object.isFrozen(window.tovelAPI.version),
        version: window.tovelAPI.version,
        preloadHidden: typeof window.__tovelPreloadBridge,
      };
    })()`);
    assert.deepEqual(result.early, ['/early', ['x']]);
    assert.equal(result.placeholderAwaited, true);
    assert.deepEqual(result.stat, ['/tmp/a', 42, 1000, ['x', 'y'], [7, 8, 9]]);
    assert.deepEqual(result.failure, ['no such file', 'ENOENT']);
    assert.deepEqual(result.echoed, [true, 5, 3, false, true, 'Float64Array']);
    assert.deepEqual(result.ticks, [[1, true], [2, true], [3, true]]);
    assert.equal(result.subscribed, null);
    assert.equal(result.callbacksLeft, 0);
    assert.equal(result.frozen, true);
    assert.deepEqual(result.version, { major: 1, tags: ['a'] });
    assert.equal(result.preloadHidden, 'undefined');
    // The cleanup ran once in the preload world.
    for (let tries = 0; tries < 200; tries += 1) {
      if ((await page.evaluate(PRELOAD, 'window.unsubscribed.length')) > 0) break;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.deepEqual(await page.evaluate(PRELOAD, 'window.unsubscribed'), ['clock']);
    // The isolated world got its own API; the page world cannot see it.
    assert.equal(await page.evaluate('tovel-electron-world-7', `window.isolatedAPI.echo(new Map([['k', 1]])).then((m) => m.get('k'))`), 1);
    assert.equal(await page.evaluate('page', 'typeof window.isolatedAPI'), 'undefined');
    assert.deepEqual(native.log.registrations.map((r) => [r.__ok, r.alreadyDefined, r.previousType]), [[true, true, 'function'], [true, false, 'undefined']]);
  } finally {
    await native.stop();
  }
  await page.close();
});
