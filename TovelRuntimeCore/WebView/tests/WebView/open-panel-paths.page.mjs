// The open panel's path hand-off in Chromium: the web view controller
// evaluates the selected-paths text (printed by TovelPreloadBridgeScripts,
// the function the controller calls) and only then gives the page its
// files, so the file input's change finds the paths waiting. Consecutive
// panels of one controller number their hand-offs 1, 2, ...
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const handOff = (generation, paths) =>
  execFileSync(tool, ['selected-paths', String(generation), ...paths], { encoding: 'utf8' });
const bridge = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/drop-path-bridge.js'), 'utf8');

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

/// A page with the bridge and a file input that notes, on each change, the
/// native path of every chosen file. Its timers stand still, so the paths
/// wait for the change however slowly the browser picks the files.
async function openPickerPage() {
  return harness.open({
    clock: true,
    html: '<!doctype html><body><input id="picker" type="file" multiple></body>',
    scripts: [
      { world: 'page', source: bridge },
      { world: 'page', time: 'end', source: `
          window.changes = [];
          document.getElementById('picker').addEventListener('change', (event) => {
            window.changes.push(Array.from(event.target.files, (file) => window.__tovelGetDroppedFilePath(file)));
          });` },
    ],
  });
}

/// What the controller does for one panel: hand the paths over, then give
/// the input its files.
async function choose(page, generation, paths) {
  const text = handOff(generation, paths);
  assert.match(text, new RegExp(`^window\\.__tovelDispatchSelectedFilePaths\\?\\.\\(\\[.*\\], ${generation}\\);$`));
  await page.run('page', text);
  const files = paths.map((path) => ({
    name: path.slice(path.lastIndexOf('/') + 1),
    mimeType: 'text/plain',
    buffer: Buffer.from(path),
  }));
  await page.page.setInputFiles('#picker', files);
  return page.evaluate('page', 'window.changes.at(-1)');
}

test('each panel of a controller hands its paths over before the input changes, in order', async () => {
  const page = await openPickerPage();
  const first = ['/home/me/Notes "draft".txt', '/home/me/dir\\with\\backslashes/r\u00e9sum\u00e9.pdf'];
  assert.deepEqual(await choose(page, 1, first), first);
  const second = ['/tmp/</script><b>x.txt'];
  assert.deepEqual(await choose(page, 2, second), second);
  // A late hand-off of the first panel changes nothing for the next pick.
  await page.run('page', handOff(1, ['/stale.txt']));
  await page.page.setInputFiles('#picker', [{ name: 'stale.txt', mimeType: 'text/plain', buffer: Buffer.from('s') }]);
  assert.deepEqual(await page.evaluate('page', 'window.changes.at(-1)'), ['']);
  await page.close();
});
