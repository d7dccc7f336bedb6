// The script that hands a captured frame to the page, in Chromium, run as
// the engine runs it: the body of an asynchronous function of (token,
// dataURL) in the page world. A page without the hook takes nothing and the
// call succeeds; an `onFrame` that throws fails the call, which is what
// counts a failed delivery.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const body = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/display-media-frame.js'), 'utf8');
// The engine wraps the body in an asynchronous function of the named arguments.
const call = (token, dataURL) =>
  `(async (token, dataURL) => {\n${body}\n})(${JSON.stringify(token)}, ${JSON.stringify(dataURL)})`;

const frame = 'data:image/jpeg;base64,/9j/AA==';

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

test('a page without the hook takes the frame without an error', async () => {
  const page = await harness.open({ html: '<!doctype html><p>no hook</p>' });
  assert.equal(await page.evaluate('page', call('t1', frame)), undefined);
  assert.equal(await page.evaluate('page', 'typeof window.__tovelDisplayMedia'), 'undefined');
  await page.close();
});

test('the hook gets every frame with its token, and a throwing hook fails the call', async () => {
  const page = await harness.open({
    html: `<!doctype html><script>
      window.received = [];
      window.__tovelDisplayMedia = { onFrame(token, dataURL) {
        if (window.failing) throw new Error('cannot draw');
        window.received.push([token, dataURL]);
      } };
    </script>`,
  });
  await page.evaluate('page', call('t1', frame));
  await page.evaluate('page', call('other', 'data:image/jpeg;base64,'));
  assert.deepEqual(await page.evaluate('page', 'window.received'), [['t1', frame], ['other', 'data:image/jpeg;base64,']]);

  await page.evaluate('page', 'window.failing = true');
  await assert.rejects(page.evaluate('page', call('t1', frame)), /cannot draw/);
  assert.equal(await page.evaluate('page', 'window.received.length'), 2);
  await page.close();
});
