// The page runtime scripts that change the document at its start, in
// Chromium: the root-element classes, the SDK stylesheet and import map and
// the textarea resize lock.
//
// The web engine runs document-start scripts once the root element exists,
// before the rest of the document is parsed; Chromium runs them before the
// root exists. `atRootElement` runs a script at the root's creation instead,
// still ahead of the page's own scripts. Scripts run wrapped by `recorded`,
// which keeps anything they throw in `window.scriptErrors`.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const PRELOAD = 'tovel-preload';
const resource = (name) => readFileSync(join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts', name), 'utf8');
const rootClasses = (major) => resource('root-element-classes.js') + '(' + major + ');\n';
const stylesheet = resource('sdk-stylesheet.js');
const importMap = resource('import-map.js');
const textareaLock = resource('textarea-resize-lock.js');

const NOTICE = '[TovelSDK] Import map injected for externalized SDK resolution';
const IMPORTS = {
  '@tovel/core/components': 'tovel-core://components.js',
  '@tovel/core/hooks': 'tovel-core://hooks.js',
  '@tovel/core/utils': 'tovel-core://utils.js',
  '@tovel/core/ipc': 'tovel-core://ipc.js',
  '@tovel/core/preload': 'tovel-core://preload.js',
  react: 'tovel-core://vendor/react.js',
  'react/jsx-runtime': 'tovel-core://vendor/react-jsx-runtime.js',
  'react/compiler-runtime': 'tovel-core://vendor/react-compiler-runtime.js',
  'react-dom': 'tovel-core://vendor/react-dom.js',
  'react-dom/client': 'tovel-core://vendor/react-dom-client.js',
  '@tanstack/react-query': 'tovel-core://vendor/tanstack-react-query.js',
  sonner: 'tovel-core://vendor/sonner.js',
};

const recorded = (source) => `try {
${source}
} catch (error) {
  window.scriptErrors = (window.scriptErrors || []).concat(String(error));
}`;
const atRootElement = (source) => `(() => {
  const run = () => { ${recorded(source)} };
  if (document.documentElement) return run();
  const observer = new MutationObserver(() => {
    if (!document.documentElement) return;
    observer.disconnect();
    run();
  });
  observer.observe(document, { childList: true });
})();`;
// The page console's lines, recorded instead of printed.
const consoleRecorder = `window.consoleLines = [];
console.log = (...args) => { window.consoleLines.push(args.join(' ')); };`;

// What the page's first own script sees, and how its bare module import ends.
const PAGE = `<!doctype html><html class="app" lang="en"><head><meta charset="utf-8"><title>app</title>
<script>window.seenByPage = {
  classes: document.documentElement.className,
  link: !!document.getElementById('tovel-sdk-stylesheet'),
  map: !!document.querySelector('script[type=importmap]'),
  lock: !!document.getElementById('tovel-textarea-resize-style'),
};</script></head>
<body><textarea id="notes" style="resize: both">hi</textarea>
<script type="module">import('@tovel/core/utils').then(() => { window.importOutcome = 'loaded'; }, (e) => { window.importOutcome = e.message; });</script>
</body></html>`;

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const scriptErrors = (page, world = 'page') => page.evaluate(world, 'window.scriptErrors ?? []');

// The children of the head or root, by id or type, after a script ran on a
// document reshaped by `reshape`.
const layouts = [
  { name: 'head with children', reshape: '', parent: 'document.head' },
  { name: 'no head', reshape: 'document.head.remove();', parent: 'document.documentElement' },
  { name: 'empty root', reshape: 'document.documentElement.replaceChildren();', parent: 'document.documentElement' },
  { name: 'no root', reshape: 'document.documentElement.remove();', parent: null },
];
const childrenOf = (parent) =>
  parent === null
    ? 'document.documentElement === null ? null : "a root came back"'
    : `[...${parent}.children].map((e) => e.id || e.type || e.localName)`;

test('the root element gets the classes of the major version, before the page runs, and keeps its own', async () => {
  const cases = [
    [25, 'app is-macos'],
    [26, 'app is-macos is-tahoe-plus'],
    [27, 'app is-macos is-tahoe-plus is-macos-27-plus'],
  ];
  for (const [major, classes] of cases) {
    const page = await harness.open({ html: PAGE, scripts: [{ world: PRELOAD, source: atRootElement(rootClasses(major)) }] });
    assert.equal(await page.evaluate('page', 'window.seenByPage.classes'), classes, `major ${major}`);
    assert.equal(await page.evaluate('page', 'document.documentElement.className'), classes, `major ${major}`);
    assert.deepEqual(await scriptErrors(page, PRELOAD), []);
    await page.close();
  }

  // Without a root element, at Chromium's own document start or after the
  // page removed it, nothing happens.
  const page = await harness.open({ html: PAGE, scripts: [{ world: PRELOAD, source: recorded(rootClasses(27)) }] });
  assert.equal(await page.evaluate('page', 'document.documentElement.className'), 'app');
  await page.evaluate('page', 'document.documentElement.remove(); true');
  await page.run(PRELOAD, recorded(rootClasses(27)));
  assert.equal(await page.evaluate('page', 'document.documentElement'), null);
  assert.deepEqual(await scriptErrors(page, PRELOAD), []);
  await page.close();
});

test('with the SDK the stylesheet and the import map precede the page and resolve its bare imports; without it nothing is added', async () => {
  const settings = [
    { value: 'true', sdk: true },
    { value: 'false', sdk: false },
    { value: '"true"', sdk: false },
    { value: null, sdk: false },
  ];
  for (const { value, sdk } of settings) {
    const page = await harness.open({
      html: PAGE,
      handlers: { page: ['logger'] },
      scripts: [
        consoleRecorder,
        ...(value === null ? [] : [`window.__TOVEL_SDK_AVAILABLE__ = ${value};`]),
        atRootElement(stylesheet),
        atRootElement(importMap),
      ].map((source) => ({ world: 'page', source })),
    });
    const label = `__TOVEL_SDK_AVAILABLE__ = ${value}`;
    assert.deepEqual(await page.evaluate('page', '[window.seenByPage.link, window.seenByPage.map]'), [sdk, sdk], label);
    await page.page.waitForFunction(() => window.importOutcome !== undefined);
    const outcome = await page.evaluate('page', 'window.importOutcome');
    if (sdk) assert.match(outcome, /tovel-core:\/\/utils\.js/, label);
    else assert.match(outcome, /Failed to resolve module specifier/, label);

    const state = await page.evaluate(
      'page',
      `(() => {
        const link = document.getElementById('tovel-sdk-stylesheet');
        const maps = document.querySelectorAll('script[type=importmap]');
        const title = document.querySelector('title');
        return {
          link: link && [link.localName, link.getAttribute('rel'), link.getAttribute('href'), !!(link.compareDocumentPosition(title) & Node.DOCUMENT_POSITION_FOLLOWING)],
          maps: [...maps].map((map) => [map.textContent, !!(map.compareDocumentPosition(title) & Node.DOCUMENT_POSITION_FOLLOWING)]),
          console: window.consoleLines,
        };
      })()`,
    );
    if (sdk) {
      assert.deepEqual(state.link, ['link', 'stylesheet', 'tovel-core://components.css', true]);
      assert.deepEqual(state.maps, [[JSON.stringify({ imports: IMPORTS }), true]]);
      assert.deepEqual(state.console, [NOTICE]);
      assert.deepEqual(await page.posted('page'), [{ name: 'logger', body: { level: 'debug', message: NOTICE } }]);
    } else {
      assert.deepEqual(state, { link: null, maps: [], console: [] }, label);
      assert.deepEqual(await page.posted('page'), [], label);
    }
    assert.deepEqual(await scriptErrors(page), [], label);
    await page.close();
  }
});

test('the stylesheet and the import map go first into the head or the root, once, and do nothing without a root', async () => {
  const expected = {
    'head with children': ['importmap', 'tovel-sdk-stylesheet', 'meta', 'title', 'script'],
    'no head': ['importmap', 'tovel-sdk-stylesheet', 'body'],
    'empty root': ['importmap', 'tovel-sdk-stylesheet'],
    'no root': null,
  };
  for (const { name, reshape, parent } of layouts) {
    const page = await harness.open({ html: PAGE, handlers: { page: ['logger'] }, scripts: [{ world: 'page', source: consoleRecorder }] });
    await page.evaluate('page', `window.__TOVEL_SDK_AVAILABLE__ = true; ${reshape} true`);
    for (let run = 0; run < 2; run += 1) {
      await page.run('page', recorded(stylesheet));
      await page.run('page', recorded(importMap));
    }
    assert.deepEqual(await page.evaluate('page', childrenOf(parent)), expected[name], name);
    assert.deepEqual(await scriptErrors(page), [], name);
    assert.deepEqual(await page.evaluate('page', 'window.consoleLines'), parent === null ? [] : [NOTICE], name);
    await page.close();
  }

  // Without a "logger" handler the notice still reaches the page console.
  const page = await harness.open({ html: PAGE, scripts: [consoleRecorder, 'window.__TOVEL_SDK_AVAILABLE__ = true;', atRootElement(importMap)].map((source) => ({ source })) });
  assert.deepEqual(await page.evaluate('page', '[window.seenByPage.map, window.consoleLines]'), [true, [NOTICE]]);
  assert.deepEqual(await scriptErrors(page), []);
  await page.close();
});

test('the textarea resize lock applies before the page runs, once, to the head or the root', async () => {
  const page = await harness.open({ html: PAGE, scripts: [{ world: 'page', source: atRootElement(textareaLock) }] });
  assert.equal(await page.evaluate('page', 'window.seenByPage.lock'), true);
  const lock = await page.evaluate(
    'page',
    `(() => {
      const style = document.getElementById('tovel-textarea-resize-style');
      return [style.localName, style.textContent, getComputedStyle(document.getElementById('notes')).resize];
    })()`,
  );
  assert.deepEqual(lock, ['style', 'textarea { resize: none !important; }', 'none']);
  await page.close();

  const expected = {
    'head with children': ['meta', 'title', 'script', 'tovel-textarea-resize-style'],
    'no head': ['body', 'tovel-textarea-resize-style'],
    'empty root': ['tovel-textarea-resize-style'],
    'no root': null,
  };
  for (const { name, reshape, parent } of layouts) {
    const reshaped = await harness.open({ html: PAGE });
    await reshaped.evaluate('page', `${reshape} true`);
    await reshaped.run('page', recorded(textareaLock));
    await reshaped.run('page', recorded(textareaLock));
    assert.deepEqual(await reshaped.evaluate('page', childrenOf(parent)), expected[name], name);
    assert.deepEqual(await scriptErrors(reshaped), [], name);
    await reshaped.close();
  }
});

test('pages that break the globals these scripts use keep working, and the scripts do what still can be done', async () => {
  const cases = [
    {
      name: 'the SDK flag throws',
      early: "Object.defineProperty(window, '__TOVEL_SDK_AVAILABLE__', { get() { throw new Error('no flag'); } });",
      expect: { link: false, map: false, lock: true, notice: [] },
    },
    {
      name: 'elements cannot be made',
      early: "window.__TOVEL_SDK_AVAILABLE__ = true; Document.prototype.createElement = () => { throw new Error('no elements'); };",
      expect: { link: false, map: false, lock: false, notice: [] },
    },
    {
      name: 'the console throws',
      early: "window.__TOVEL_SDK_AVAILABLE__ = true; console.log = () => { throw new Error('no console'); };",
      expect: { link: true, map: true, lock: true, notice: [{ name: 'logger', body: { level: 'debug', message: NOTICE } }] },
    },
    {
      name: 'the message handlers throw',
      early: "window.__TOVEL_SDK_AVAILABLE__ = true; Object.defineProperty(window, 'webkit', { get() { throw new Error('no handlers'); } });",
      expect: { link: true, map: true, lock: true, notice: [] },
    },
    {
      name: 'class lists throw',
      early: "DOMTokenList.prototype.add = () => { throw new Error('no classes'); };",
      expect: { link: false, map: false, lock: true, notice: [] },
    },
  ];
  for (const { name, early, expect } of cases) {
    const page = await harness.open({
      html: PAGE,
      handlers: { page: ['logger'] },
      scripts: [
        { world: 'page', source: early },
        { world: 'page', source: atRootElement(rootClasses(27)) },
        { world: 'page', source: atRootElement(stylesheet) },
        { world: 'page', source: atRootElement(importMap) },
        { world: 'page', source: atRootElement(textareaLock) },
      ],
    });
    const seen = await page.evaluate('page', 'window.seenByPage');
    assert.deepEqual({ link: seen.link, map: seen.map, lock: seen.lock }, { link: expect.link, map: expect.map, lock: expect.lock }, name);
    assert.deepEqual(await page.evaluate('page', 'window.scriptErrors ?? []'), [], name);
    let posted = [];
    try {
      posted = await page.evaluate('page', 'window.__tovelHarness.posted');
    } catch (_) {
      posted = [];
    }
    assert.deepEqual(posted, expect.notice, name);
    await page.close();
  }
});
