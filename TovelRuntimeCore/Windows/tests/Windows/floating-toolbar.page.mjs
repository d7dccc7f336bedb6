// The scripts a window with the floating toolbar runs in its page, in
// Chromium: the inspector's cancel and the native-chrome hover (true and
// false). They call the inspector's page object when it is there and do
// nothing, without an error, when it (or its hover function) is missing.
// The texts are read from the header the runtime takes them from.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const header = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/Windows/include/TovelRuntimeCore/Windows/WebViewWindowFloatingToolbar.hpp'),
  'utf8');
// A constant's text: its adjacent string literals joined.
const constant = (name) => {
  const found = header.match(new RegExp(`${name} =\\s*((?:"[^"]*"\\s*)+);`));
  return found && [...found[1].matchAll(/"([^"]*)"/g)].map((piece) => piece[1]).join('');
};
const cancelScript = constant('inspectorCancelScript');
const hoverScript = (hovering) =>
  constant('nativeChromeHoverScriptPrefix') + String(hovering) + constant('nativeChromeHoverScriptSuffix');

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

test('the scripts are the ones the runtime runs', () => {
  assert.equal(cancelScript, 'window.__tovelInspector && window.__tovelInspector.cancel();');
  assert.equal(hoverScript(true),
    'window.__tovelInspector && window.__tovelInspector.setNativeChromeHover && ' +
    'window.__tovelInspector.setNativeChromeHover(true);');
  assert.equal(hoverScript(false),
    'window.__tovelInspector && window.__tovelInspector.setNativeChromeHover && ' +
    'window.__tovelInspector.setNativeChromeHover(false);');
});

test('with the inspector in the page the scripts reach it', async () => {
  const page = await harness.open({
    html: `<!doctype html><body><script>
      window.calls = [];
      window.__tovelInspector = {
        cancel() { window.calls.push('cancel'); },
        setNativeChromeHover(hovering) { window.calls.push('hover ' + hovering); },
      };
    </script></body>`,
  });
  for (const script of [hoverScript(true), hoverScript(false), cancelScript]) await page.run('page', script);
  assert.deepEqual(await page.evaluate('page', 'window.calls'), ['hover true', 'hover false', 'cancel']);
});

test('without the inspector, or without its hover function, the scripts do nothing and throw nothing', async () => {
  for (const setup of ['', 'window.__tovelInspector = null;',
    'window.calls = []; window.__tovelInspector = { cancel() { window.calls.push("cancel"); } };']) {
    const page = await harness.open({ html: `<!doctype html><body><script>${setup}</script></body>` });
    for (const hovering of [true, false]) {
      assert.ok(!(await page.run('page', hoverScript(hovering))), setup || 'no inspector');
    }
    await page.run('page', cancelScript);
  }
});
