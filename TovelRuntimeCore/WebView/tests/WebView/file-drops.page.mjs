// The drop-path bridge and the drop-navigation guard in Chromium. The
// native side's calls are the exact texts the web view evaluates (printed by
// TovelPreloadBridgeScripts), generations included; drops are drop events
// carrying real `File` objects, picks are real file-input changes.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const nativeText = (...args) => execFileSync(tool, args.map(String), { encoding: 'utf8' });
const begin = (generation) => nativeText('drop-begin', generation);
const dispatch = (generation, paths) => nativeText('drop-dispatch', generation, ...paths);
const cancel = (generation) => nativeText('drop-cancel', generation);
const selected = (generation, paths) => nativeText('selected-paths', generation, ...paths);

const scriptText = (name) =>
  readFileSync(join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts', name), 'utf8');
const bridge = scriptText('drop-path-bridge.js');
const guard = scriptText('drop-navigation-guard.js');

// The page's side: it records the bridge's events and its own drops, and
// makes files and drops the way a drag would bring them.
const pageHelpers = `
  window.seen = [];
  for (const name of ['__tovel-drop-committed', '__tovel-native-drop-paths', '__tovel-file-selection-committed']) {
    window.addEventListener(name, (event) => window.seen.push([name, event.detail]));
  }
  document.addEventListener('drop', (event) => {
    window.dropped = Array.from(event.dataTransfer.files);
    window.seen.push(['drop', window.dropped.map((file) => file.name)]);
  });
  window.makeFile = (name, text = name) => new File([text], name, { lastModified: 1700000000000 });
  window.drop = (files) => {
    const transfer = new DataTransfer();
    for (const file of files) transfer.items.add(file);
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return window.dropped;
  };
  window.pathsOf = (files) => Array.from(files, (file) => window.__tovelGetDroppedFilePath(file));
`;

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

async function openBridgePage(options = {}) {
  return harness.open({
    html: '<!doctype html><body><input id="picker" type="file" multiple></body>',
    scripts: [{ world: 'page', source: bridge }, { world: 'page', source: pageHelpers }],
    ...options,
  });
}

async function takeSeen(page) {
  return page.evaluate('page', 'window.seen.splice(0)');
}

test('a drag pairs its dropped files with its native paths by position, before or after the drop event', async () => {
  const page = await openBridgePage();
  const paths = ['/Users/me/one.txt', '/Users/me/Ordner "zwei"/zw\u00f6lf.png'];
  await page.run('page', begin(1));
  await page.run('page', dispatch(1, paths));
  assert.deepEqual(await page.evaluate('page', `pathsOf(drop([makeFile('one.txt'), makeFile('zw\u00f6lf.png', '12')]))`), paths);
  assert.deepEqual(await takeSeen(page), [
    ['__tovel-drop-committed', { paths, generation: 1 }],
    ['__tovel-native-drop-paths', { paths, generation: 1 }],
    ['drop', ['one.txt', 'zw\u00f6lf.png']],
  ]);
  // Another File object of the same name, size and time: found by its fingerprint.
  assert.deepEqual(await page.evaluate('page', `pathsOf([makeFile('one.txt')])`), [paths[0]]);

  // The drop event first, the paths after it.
  await page.run('page', begin(2));
  await page.evaluate('page', `window.early = drop([makeFile('three.txt'), makeFile('four.txt')]); true`);
  await page.run('page', dispatch(2, ['/x/three.txt', '/x/four.txt', '/x/extra.txt']));
  assert.deepEqual(await page.evaluate('page', 'pathsOf(window.early)'), ['/x/three.txt', '/x/four.txt']);
  // The fingerprints are those of the latest pairing only.
  assert.deepEqual(await page.evaluate('page', `pathsOf([makeFile('one.txt'), makeFile('four.txt')])`), ['', '/x/four.txt']);

  // More files than paths: paired up to the shorter list.
  await page.run('page', begin(3));
  await page.run('page', dispatch(3, ['/only/first.txt']));
  assert.deepEqual(await page.evaluate('page', `pathsOf(drop([makeFile('a'), makeFile('b')]))`), ['/only/first.txt', '']);
  await page.close();
});

test('stale generations are ignored and a cancel clears only its own drag', async () => {
  const page = await openBridgePage();
  const steps = [
    // [native text or page expression, events seen, paths of the next drop (or null for no drop)]
    [begin(5), [], null],
    [dispatch(3, ['/stale.txt']), [], null],
    [dispatch(5, ['/five.txt']), ['__tovel-drop-committed', '__tovel-native-drop-paths'], null],
    [cancel(4), [], ['/five.txt']],
    [cancel(5), [], ['']],
    [begin(5), [], null],
    [dispatch(5, ['/again.txt']), ['__tovel-drop-committed', '__tovel-native-drop-paths'], null],
    [begin(4), [], ['/again.txt']],
    [begin(6), [], ['']],
    [dispatch(5, ['/late.txt']), [], ['']],
    // A later drag that starts without its begin clears what is pending.
    [dispatch(6, ['/six.txt']), ['__tovel-drop-committed', '__tovel-native-drop-paths'], null],
    [dispatch(8, ['/eight.txt']), ['__tovel-drop-committed', '__tovel-native-drop-paths'], ['/eight.txt']],
    [cancel(6), [], ['/eight.txt']],
    // Only non-empty text paths count; none at all is no dispatch.
    ['window.__tovelDispatchDroppedFilePaths(["", 7, null], 9)', [], ['/eight.txt']],
    ['window.__tovelDispatchDroppedFilePaths(["", "/nine.txt", {}], 9)', ['__tovel-drop-committed', '__tovel-native-drop-paths'], ['/nine.txt']],
    ['window.__tovelCancelDroppedFilePaths()', [], ['']],
  ];
  let index = 0;
  for (const [text, events, dropPaths] of steps) {
    index += 1;
    await page.run('page', text);
    const seen = (await takeSeen(page)).map(([name]) => name);
    assert.deepEqual(seen, events, `step ${index}: ${text}`);
    if (dropPaths) {
      assert.deepEqual(await page.evaluate('page', `pathsOf(drop([makeFile('f${index}')]))`), dropPaths, `step ${index}: ${text}`);
      await takeSeen(page);
    }
  }
  await page.close();
});

test('files of equal name, size and time map by position only; other values answer their own path or nothing', async () => {
  const page = await openBridgePage();
  await page.run('page', begin(1));
  await page.run('page', dispatch(1, ['/a/same.txt', '/b/same.txt', '/c/unique.txt']));
  assert.deepEqual(
    await page.evaluate('page', `pathsOf(drop([makeFile('same.txt'), makeFile('same.txt'), makeFile('unique.txt')]))`),
    ['/a/same.txt', '/b/same.txt', '/c/unique.txt']);
  assert.deepEqual(await page.evaluate('page', `pathsOf([makeFile('same.txt'), makeFile('unique.txt')])`), ['', '/c/unique.txt']);
  const answers = await page.evaluate('page', `[
    { path: '/own/path' }, { path: 7 }, null, undefined, 'text', 42,
    Object.defineProperty({}, 'name', { get() { throw new Error('no name'); } }),
  ].map((value) => window.__tovelGetDroppedFilePath(value))`);
  assert.deepEqual(answers, ['/own/path', '', '', '', '', '', '']);
  await page.close();
});

test('selected paths map to the next file-input change within 1000 ms of their delivery', async () => {
  const page = await openBridgePage({ clock: true });
  const pick = async (name) => {
    await page.page.setInputFiles('#picker', [{ name, mimeType: 'text/plain', buffer: Buffer.from(name) }]);
    return page.evaluate('page', `pathsOf(document.getElementById('picker').files)`);
  };

  await page.run('page', selected(1, ['/picked/one.txt']));
  assert.deepEqual(await takeSeen(page), [['__tovel-file-selection-committed', { paths: ['/picked/one.txt'], generation: 1 }]]);
  await page.page.clock.runFor(999);
  assert.deepEqual(await pick('one.txt'), ['/picked/one.txt']);
  // Used once: the next change finds no pending paths.
  assert.deepEqual(await pick('one-again.txt'), ['']);

  await page.run('page', selected(2, ['/picked/two.txt']));
  await page.page.clock.runFor(1000);
  assert.deepEqual(await pick('two.txt'), ['']);

  // Each delivery restarts the timer.
  await page.run('page', selected(3, ['/picked/three.txt']));
  await page.page.clock.runFor(600);
  await page.run('page', selected(4, ['/picked/four.txt']));
  await page.page.clock.runFor(999);
  assert.deepEqual(await pick('four.txt'), ['/picked/four.txt']);

  // An older panel's late paths are ignored; an empty list clears.
  await takeSeen(page);
  await page.run('page', selected(3, ['/picked/late.txt']));
  assert.deepEqual(await takeSeen(page), []);
  assert.deepEqual(await pick('late.txt'), ['']);
  await page.run('page', selected(5, ['/picked/five.txt']));
  await page.run('page', 'window.__tovelDispatchSelectedFilePaths([], 6)');
  assert.deepEqual(await pick('five.txt'), ['']);
  await page.close();
});

test('hooks never disturb the page: without the bridge, with throwing listeners, with replaced globals', async () => {
  const bare = await harness.open({ html: '<!doctype html><p>no bridge</p>' });
  for (const text of [begin(1), dispatch(1, ['/a.txt']), cancel(1), selected(1, ['/a.txt'])]) {
    assert.equal(await bare.run('page', text), undefined, text);
  }
  await bare.close();

  const page = await openBridgePage({
    scripts: [
      { world: 'page', source: bridge },
      { world: 'page', source: pageHelpers },
      { world: 'page', source: `
        window.addEventListener('__tovel-drop-committed', () => { throw new Error('app listener'); }, true);
        window.addEventListener('error', () => { window.reported = (window.reported || 0) + 1; });
        window.addEventListener('DOMContentLoaded', () => {
          window.CustomEvent = function () { throw new Error('replaced'); };
          window.dispatchEvent = () => { throw new Error('replaced'); };
          JSON.stringify = () => { throw new Error('replaced'); };
        });` },
    ],
  });
  await page.run('page', begin(1));
  await page.run('page', dispatch(1, ['/still/works.txt']));
  // A second install in the same document keeps the first one's state.
  await page.run('page', bridge);
  assert.deepEqual(await page.evaluate('page', `pathsOf(drop([makeFile('works.txt')]))`), ['/still/works.txt']);
  assert.deepEqual(await page.evaluate('page', `pathsOf([makeFile('works.txt')])`), ['/still/works.txt']);
  assert.deepEqual((await takeSeen(page)).map(([name]) => name), ['__tovel-drop-committed', '__tovel-native-drop-paths', 'drop']);
  assert.equal(await page.evaluate('page', 'window.reported'), 1);
  await page.close();
});

test('with navigation on drop off, file and link drags lose their default action and keep the page\'s handlers', async () => {
  const page = await harness.open({
    html: '<!doctype html><body><iframe srcdoc="<p>inner</p>"></iframe></body>',
    scripts: [
      { world: 'page', source: guard },
      { world: 'page', source: `
        window.handled = [];
        document.addEventListener('dragover', (event) => window.handled.push(['dragover', event.defaultPrevented]));
        document.addEventListener('drop', (event) => window.handled.push(['drop', event.defaultPrevented]));
        window.drag = (target, entries, withFile) => {
          const transfer = new DataTransfer();
          for (const [type, data] of entries) transfer.setData(type, data);
          if (withFile) transfer.items.add(new File(['x'], 'x.txt'));
          const results = [];
          for (const type of ['dragover', 'drop']) {
            const event = new target.DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
            target.document.body.dispatchEvent(event);
            results.push(event.defaultPrevented);
          }
          return results;
        };` },
    ],
  });
  await page.page.waitForLoadState('load');
  const cases = [
    [[], true, true],
    [[['text/uri-list', '# a comment\n\nhttps://example.com/page']], false, true],
    [[['text/uri-list', '# only a comment']], false, false],
    [[['text/x-moz-url', '//cdn.example/picture.png\nPicture']], false, true],
    [[['public.file-url', 'file:///tmp/a.txt']], false, true],
    [[['Public.URL', 'not a url']], false, false],
    [[['text/html', '<p>some <a href="https://example.com">link</a></p>']], false, true],
    [[['text/html', '<img src="photo.png">']], false, true],
    [[['text/html', '<b>bold</b> words']], false, false],
    [[['text/plain', '  mailto:someone@example.com  ']], false, true],
    [[['text/plain', 'just words: here']], false, false],
    [[], false, false],
  ];
  for (const [entries, withFile, prevented] of cases) {
    const label = JSON.stringify([entries, withFile]);
    await page.evaluate('page', 'window.handled = []');
    assert.deepEqual(await page.evaluate('page', `drag(window, ${JSON.stringify(entries)}, ${withFile})`), [prevented, prevented], label);
    assert.deepEqual(await page.evaluate('page', 'window.handled'), [['dragover', prevented], ['drop', prevented]], label);
  }
  // Every frame has the guard.
  assert.deepEqual(await page.evaluate('page', `drag(document.querySelector('iframe').contentWindow, [['text/uri-list', 'https://example.com']], false)`), [true, true]);
  await page.close();
});

test('a link dragged onto the page by the engine reaches the page\'s drop handler and is not opened; plain text is left alone', async () => {
  const page = await harness.open({
    html: '<!doctype html><body style="margin:0;height:400px">drop here</body>',
    files: { '/next.html': { body: '<p>next</p>' } },
    scripts: [
      { world: 'page', source: guard },
      { world: 'page', source: `
        window.handled = [];
        for (const type of ['dragover', 'drop']) {
          document.addEventListener(type, (event) => window.handled.push([type, event.defaultPrevented]));
        }` },
    ],
  });
  const drag = async (items) => {
    await page.evaluate('page', 'window.handled = []');
    const data = { items, dragOperationsMask: 1 | 2 | 16 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await page.session.send('Input.dispatchDragEvent', { type, x: 50, y: 50, data });
    }
    return page.evaluate('page', 'window.handled');
  };
  assert.deepEqual(await drag([{ mimeType: 'text/uri-list', data: 'https://app.test/next.html' }]),
    [['dragover', true], ['dragover', true], ['drop', true]]);
  assert.deepEqual(await drag([{ mimeType: 'text/plain', data: 'a few words' }]), [['dragover', false], ['dragover', false]]);
  assert.equal(page.page.url(), 'https://app.test/index.html');
  await page.close();
});
