// The script a window runs in its page before it is first shown, in
// Chromium: it calls the page's own hook when there is one (once per run),
// and does nothing, without an error, on a page that has none. The text is
// read from the web view controller's header, where the runtime takes it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const header = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/WebView/include/TovelRuntimeCore/WebView/WebViewController.hpp'), 'utf8');
const found = header.match(/initialRevealFocusScript = "([^"]*)";/);
const revealScript = found && found[1];

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

test('the reveal script is the one the runtime runs', () => {
  assert.equal(revealScript, 'window.__tovelPrepareInitialRevealFocus?.();');
});

test('a page with the hook has it called once per run and focuses what it chose', async () => {
  const page = await harness.open({
    html: `<!doctype html><body><input id="first"><input id="second">
      <script>
        window.hookCalls = 0;
        window.__tovelPrepareInitialRevealFocus = () => {
          window.hookCalls += 1;
          document.getElementById('second').focus();
          return 'prepared';
        };
      </script></body>`,
  });
  assert.equal(await page.run('page', revealScript), 'prepared');
  assert.equal(await page.evaluate('page', 'window.hookCalls'), 1);
  assert.equal(await page.evaluate('page', 'document.activeElement.id'), 'second');
});

test('a page without the hook, or with a null one, runs the script without an error', async () => {
  for (const setup of ['', 'window.__tovelPrepareInitialRevealFocus = null;', 'window.__tovelPrepareInitialRevealFocus = undefined;']) {
    const page = await harness.open({ html: `<!doctype html><body><script>${setup}</script></body>` });
    assert.equal(await page.run('page', revealScript), undefined, setup || 'no hook');
  }
});

test('a hook that is not a function or throws makes the evaluation fail (the window shows anyway)', async () => {
  for (const [setup, message] of [
    ['window.__tovelPrepareInitialRevealFocus = 42;', /TypeError/],
    ['window.__tovelPrepareInitialRevealFocus = () => { throw new Error("hook broke"); };', /hook broke/],
  ]) {
    const page = await harness.open({ html: `<!doctype html><body><script>${setup}</script></body>` });
    await assert.rejects(page.run('page', revealScript), message);
  }
});
