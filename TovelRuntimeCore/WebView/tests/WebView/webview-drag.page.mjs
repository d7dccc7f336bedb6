// The runtime's web view dragging files and an image over a page with the
// drop-path bridge, in Chromium: the scripts are those the view evaluated
// during a drag on the headless engine (TovelWebViewDragScenario), run in
// the page in the same order; drops are drop events carrying real `File`
// objects.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelWebViewDragScenario');
const runtimeFolder = mkdtempSync(join(tmpdir(), 'tovel-drag-page-'));
const scenario = (...args) =>
  JSON.parse(execFileSync(tool, args, { encoding: 'utf8', env: { ...process.env, XDG_RUNTIME_DIR: runtimeFolder } }));

const bridge = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/drop-path-bridge.js'), 'utf8');
const pageHelpers = `
  window.seen = [];
  for (const name of ['__tovel-drop-committed', '__tovel-native-drop-paths']) {
    window.addEventListener(name, (event) => window.seen.push([name, event.detail]));
  }
  document.addEventListener('drop', (event) => { window.dropped = Array.from(event.dataTransfer.files); });
  window.drop = (names) => {
    const transfer = new DataTransfer();
    for (const name of names) transfer.items.add(new File(['x'], name, { lastModified: 1700000000000 }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return Array.from(window.dropped, (file) => window.__tovelGetDroppedFilePath(file));
  };
`;

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
  rmSync(runtimeFolder, { recursive: true, force: true });
});

async function runInBridgePage(scripts) {
  const page = await harness.open({
    html: '<!doctype html><body></body>',
    scripts: [{ world: 'page', source: bridge }, { world: 'page', source: pageHelpers }],
  });
  for (const script of scripts) await page.run('page', script);
  return page;
}

test('a dragged image becomes a private PNG file whose path the page pairs with the dropped file', async () => {
  const { scripts, files } = scenario('image');
  assert.equal(files.length, 1);
  const [file] = files;
  assert.match(basename(file), /^dropped-image-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.png$/);
  assert.equal(dirname(file), join(runtimeFolder, 'tovel-dragged-images'));
  assert.ok(existsSync(file));
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(readFileSync(file).subarray(1, 4).toString(), 'PNG');
  // Begin, then one dispatch: prepare and perform send nothing once the
  // page has confirmed the paths.
  assert.equal(scripts.length, 2);

  const page = await runInBridgePage(scripts);
  assert.deepEqual(await page.evaluate('page', 'window.seen'), [
    ['__tovel-drop-committed', { paths: [file], generation: 1 }],
    ['__tovel-native-drop-paths', { paths: [file], generation: 1 }],
  ]);
  assert.deepEqual(await page.evaluate('page', `drop([${JSON.stringify(basename(file))}])`), [file]);
  await page.close();
});

test('files dragged out and in again reach the page under the new generation only', async () => {
  const paths = ['/home/me/one.txt', '/home/me/Ordner "zwei"/zw\u00f6lf.png'];
  const { scripts, files } = scenario('files', ...paths);
  assert.deepEqual(files, []);
  assert.equal(scripts.length, 5);  // begin 1, dispatch 1, cancel 1, begin 2, dispatch 2

  const page = await runInBridgePage(scripts);
  const seen = await page.evaluate('page', 'window.seen');
  assert.deepEqual(seen.map(([, detail]) => detail.generation), [1, 1, 2, 2]);
  assert.deepEqual(seen.at(-1), ['__tovel-native-drop-paths', { paths, generation: 2 }]);
  assert.deepEqual(await page.evaluate('page', `drop(['one.txt', 'zw\u00f6lf.png'])`), paths);
  // The first drag's dispatch arriving late changes nothing.
  await page.run('page', scripts[1]);
  assert.equal((await page.evaluate('page', 'window.seen')).length, 4);
  await page.close();
});
