// The harness itself: worlds are isolated, posts are recorded per world and
// reply handlers answer.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS ?? new URL("../harness.mjs", import.meta.url).href);

let harness;
before(async () => { harness = await PageHarness.launch(); });
after(async () => { await harness.close(); });

test('scripts run at document start in their own worlds and posts are recorded per world', async () => {
  const page = await harness.open({
    handlers: { page: ['tovel-ipc'], 'tovel-preload': [{ name: 'tovel-bridge', reply: true }] },
    scripts: [
      { world: 'page', source: 'window.pageMark = 1; window.webkit.messageHandlers["tovel-ipc"].postMessage({ from: "page" });' },
      { world: 'tovel-preload', source: 'window.preloadMark = 2;' },
    ],
  });
  assert.equal(await page.evaluate('page', 'window.pageMark'), 1);
  assert.equal(await page.evaluate('page', 'typeof window.preloadMark'), 'undefined');
  assert.equal(await page.evaluate('tovel-preload', 'window.preloadMark'), 2);
  assert.equal(await page.evaluate('tovel-preload', 'typeof window.pageMark'), 'undefined');
  assert.deepEqual(await page.posted('page'), [{ name: 'tovel-ipc', body: { from: 'page' } }]);
  assert.equal(await page.evaluate('page', 'typeof window.webkit.messageHandlers["tovel-bridge"]'), 'undefined');
  await page.answer('tovel-preload', 'tovel-bridge', '(body) => ({ echoed: body.n + 1 })');
  assert.deepEqual(await page.evaluate('tovel-preload', 'window.webkit.messageHandlers["tovel-bridge"].postMessage({ n: 41 })'), { echoed: 42 });
  await page.close();
});

test('scripts run at document end or in the top document only, handlers can throw, the clock is fake', async () => {
  const record = 'window.runs = (window.runs || []).concat([document.readyState + "/" + (window === window.top ? "top" : "sub")]);';
  const page = await harness.open({
    html: '<!doctype html><iframe name="child" srcdoc="<p>child</p>"></iframe><script>document.addEventListener("DOMContentLoaded", () => { window.runs = (window.runs || []).concat(["page"]); });</script>',
    handlers: { page: [{ name: 'broken', throws: true }, 'fine'] },
    clock: { time: 1000, pauseAt: 5000 },
    scripts: [
      { source: record, time: 'end', frames: 'main' },
      { source: record, frames: 'main' },
      { source: 'window.subRuns = (window.subRuns || 0) + 1;', time: 'end' },
    ],
  });
  await page.page.waitForLoadState('load');
  assert.deepEqual(await page.evaluate('page', 'window.runs'), ['loading/top', 'page', 'interactive/top']);
  const child = (await page.frameIds()).find((frame) => frame.name === 'child').id;
  assert.equal(await page.evaluate('page', 'window.runs ?? "none"', child), 'none');
  assert.equal(await page.evaluate('page', 'window.subRuns', child), 1);

  const outcome = `(() => { try { window.webkit.messageHandlers[NAME].postMessage({ n: 1 }); return 'posted'; } catch (e) { return e.message; } })()`;
  assert.equal(await page.evaluate('page', outcome.replace('NAME', '"broken"')), 'the handler broken failed');
  await page.setThrowing('page', 'broken', false);
  await page.setThrowing('page', 'fine', true);
  assert.equal(await page.evaluate('page', outcome.replace('NAME', '"broken"')), 'posted');
  assert.equal(await page.evaluate('page', outcome.replace('NAME', '"fine"')), 'the handler fine failed');
  assert.deepEqual(await page.posted('page'), [{ name: 'broken', body: { n: 1 } }]);
  assert.deepEqual(await page.failed('page'), [{ name: 'broken', body: { n: 1 } }, { name: 'fine', body: { n: 1 } }]);

  await page.evaluate('page', 'window.fired = 0; setTimeout(() => { window.fired = Date.now(); }, 500); true');
  await page.page.clock.runFor(499);
  assert.equal(await page.evaluate('page', 'window.fired'), 0);
  await page.page.clock.runFor(1);
  assert.equal(await page.evaluate('page', 'window.fired'), 5500);
  await page.close();
});

test('a page with the fake clock runs its timers only when the test advances it', async () => {
  const page = await harness.open({
    clock: true,
    scripts: [{ world: 'page', source: 'window.fired = 0; window.setTimeout(() => { window.fired += 1; }, 1000);' }],
  });
  await new Promise((resolve) => setTimeout(resolve, 1100));
  assert.equal(await page.evaluate('page', 'window.fired'), 0);
  await page.page.clock.runFor(999);
  assert.equal(await page.evaluate('page', 'window.fired'), 0);
  await page.page.clock.runFor(1);
  assert.equal(await page.evaluate('page', 'window.fired'), 1);
  await page.close();
});
