// Hello's page: what it shows for the runtime's answer to its call, a
// result or a refusal in either of the shapes a refusal comes in.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS ?? new URL('../../../testing/PageScripts/harness.mjs', import.meta.url).href);
const html = readFileSync(new URL('../tovel-runtime/build/main-window.html', import.meta.url), 'utf8');

let harness;
before(async () => { harness = await PageHarness.launch(); });
after(async () => { await harness.close(); });

test('the page asks for the system information and shows the answer or the refusal as text', async () => {
  const cases = [
    ['a result', { result: { platform: 'linux' } }, JSON.stringify({ platform: 'linux' }, null, 2)],
    ['a refusal as text', { error: 'Method not allowed: system.getInfo' }, 'The runtime refused: Method not allowed: system.getInfo'],
    ['a refusal as an object', { error: { code: -32601, message: 'Unknown method' } }, 'The runtime refused: Unknown method'],
  ];
  for (const [name, reply, shown] of cases) {
    const page = await harness.open({ html, handlers: { page: ['pelmora'] } });
    await page.page.waitForLoadState('load');
    const posted = await page.posted('page');
    assert.equal(posted.length, 1, name);
    assert.equal(posted[0].name, 'pelmora', name);
    assert.equal(posted[0].body.method, 'system.getInfo', name);
    const id = posted[0].body.id;
    await page.evaluate('page', `window.postMessage(${JSON.stringify({ id, ...reply })}, '*'); true`);
    await page.page.waitForFunction((text) => document.getElementById('system-info').textContent === text, shown, { timeout: 20000 })
      .catch(() => {});
    assert.equal(await page.evaluate('page', 'document.getElementById("system-info").textContent'), shown, name);
    await page.close();
  }
});
