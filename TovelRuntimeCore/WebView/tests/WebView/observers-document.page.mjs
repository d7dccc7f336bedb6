// The observers of the document's life in Chromium: the reveal-focus sink,
// the DOM-ready, sub-frame lifecycle, visual-ready and main-renderer-ready
// signals, in-page navigations and favicons; frame metadata in nested frames
// of the same and other origins; the install guards of every observer.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { OBSERVERS, observer, observerSource, bodies, settledBodies, hiddenHandler } from './observers-support.mjs';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const REVEAL_FOCUS = 'window.__tovelPrepareInitialRevealFocus?.();';

let harness;
before(async () => {
  harness = await PageHarness.launch({ sameProcessFrames: true });
});
after(async () => {
  await harness.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('the reveal-focus hook focuses an invisible sink unless the page has focus of its own', async () => {
  const cases = [
    { name: 'plain page', html: '<!doctype html><body><p>text</p></body>', result: 'sink-focused', parent: 'BODY' },
    { name: 'focused field', html: '<!doctype html><body><input autofocus></body>', result: 'existing-focus', parent: null },
    { name: 'no body', html: '<!doctype html><body><p>x</p><script>document.body.remove()</script>', result: 'sink-focused', parent: 'HTML' },
    { name: 'no root', html: '<!doctype html><script>document.documentElement.remove()</script>', result: 'missing-sink', parent: null },
    {
      name: 'sink hidden by page CSS',
      html: '<!doctype html><style>#__tovel-initial-reveal-focus-sink { display: none !important; }</style><body><p>x</p></body>',
      result: 'focus-not-applied',
      parent: 'BODY',
    },
  ];
  for (const c of cases) {
    const page = await harness.open({ html: c.html, scripts: observer('reveal-focus-sink') });
    await page.page.waitForLoadState('load');
    assert.equal(await page.run('page', REVEAL_FOCUS), c.result, c.name);
    const sink = await page.evaluate('page', `(() => {
      const sinks = document.querySelectorAll('#__tovel-initial-reveal-focus-sink');
      if (sinks.length === 0) return null;
      const sink = sinks[0];
      const style = getComputedStyle(sink);
      return { count: sinks.length, parent: sink.parentNode.nodeName, first: sink.parentNode.firstChild === sink, tag: sink.localName,
               tabIndex: sink.getAttribute('tabindex'), hidden: sink.getAttribute('aria-hidden'),
               style: [style.position, style.top, style.left, style.width, style.height, style.opacity, style.pointerEvents, style.zIndex,
                       style.overflow, style.outlineStyle, style.borderTopWidth, style.paddingTop, style.marginTop].join(' ') };
    })()`);
    if (c.parent === null) {
      assert.equal(sink, null, c.name);
      continue;
    }
    assert.deepEqual(
      { ...sink, style: c.result === 'sink-focused' ? sink.style : undefined },
      {
        count: 1, parent: c.parent, first: true, tag: 'div', tabIndex: '-1', hidden: 'true',
        style: c.result === 'sink-focused' ? 'fixed 0px 0px 1px 1px 0 none -1 hidden none 0px 0px 0px' : undefined,
      },
      c.name,
    );
    // Again on the same page: the sink counts as no focus of the page's own.
    assert.equal(await page.run('page', REVEAL_FOCUS), c.result, `${c.name}, again`);
    assert.equal(await page.evaluate('page', 'document.querySelectorAll("#__tovel-initial-reveal-focus-sink").length'), 1, c.name);
    await page.close();
  }
});

test('the reveal-focus hook keeps the scroll position and yields to later focus of the page', async () => {
  const page = await harness.open({
    html: '<!doctype html><body style="height: 5000px"><input id="field" style="margin-top: 3000px"></body>',
    scripts: observer('reveal-focus-sink'),
  });
  await page.page.waitForLoadState('load');
  await page.evaluate('page', 'window.scrollTo(0, 2000); true');
  assert.equal(await page.run('page', REVEAL_FOCUS), 'sink-focused');
  assert.equal(await page.evaluate('page', 'window.scrollY'), 2000);
  await page.evaluate('page', 'document.getElementById("field").focus(); true');
  assert.equal(await page.run('page', REVEAL_FOCUS), 'existing-focus');
  assert.equal(await page.evaluate('page', 'document.activeElement.id'), 'field');
  await page.close();
});

test('the DOM-ready signal posts the URL once per document, and again for the next document', async () => {
  const page = await harness.open({
    html: '<!doctype html><p>first</p><iframe src="/frame.html"></iframe>',
    files: { '/frame.html': { body: '<!doctype html><p>frame</p>' }, '/next.html': { body: '<!doctype html><p>next</p>' } },
    handlers: { page: ['tovel-dom-ready'] },
    scripts: observer('dom-ready-signal'),
  });
  assert.deepEqual(await settledBodies(page, 'tovel-dom-ready', 1), [{ href: 'https://app.test/index.html' }]);
  const frame = (await page.frameIds()).find((f) => f.id !== page.mainFrameId).id;
  assert.deepEqual(await bodies(page, 'tovel-dom-ready', frame), []);
  await page.page.goto('https://app.test/next.html');
  assert.deepEqual(await settledBodies(page, 'tovel-dom-ready', 1), [{ href: 'https://app.test/next.html' }]);
  await page.close();
});

// app.test/index.html
//   [0] app.test/same.html (replaces its `frames` with null)
//         [0] other.test/deep.html
//         [1] app.test/same-child.html
//   [1] other.test/cross.html
//         [0] app.test/back.html
//   [2] srcdoc
//   [3] app.test/lost-parent.html (replaces its `frames` with an empty list)
//         [0] app.test/lost.html
async function openNestedFrames(scripts, handlers) {
  const frame = (name, src) => `<iframe name="${name}" src="${src}"></iframe>`;
  const page = await harness.open({
    html: '<!doctype html><title>top</title>' + frame('same', '/same.html') + frame('cross', 'https://other.test/cross.html') +
      '<iframe name="srcdoc" srcdoc="<p>inline</p>"></iframe>' + frame('lostParent', '/lost-parent.html'),
    files: {
      '/same.html': { body: '<!doctype html><script>window.frames = null;</script>' + frame('deep', 'https://other.test/deep.html') + frame('sameChild', '/same-child.html') },
      '/same-child.html': { body: '<!doctype html><p>same child</p>' },
      'https://other.test/deep.html': { body: '<!doctype html><p>deep</p>' },
      'https://other.test/cross.html': { body: '<!doctype html>' + frame('back', 'https://app.test/back.html') },
      '/back.html': { body: '<!doctype html><p>back</p>' },
      '/lost-parent.html': { body: '<!doctype html><script>window.frames = { length: 0 };</script>' + frame('lost', '/lost.html') },
      '/lost.html': { body: '<!doctype html><p>lost</p>' },
    },
    handlers,
    scripts,
  });
  await page.page.waitForLoadState('load');
  const frames = { main: page.mainFrameId };
  for (const f of await page.frameIds()) if (f.name) frames[f.name] = f.id;
  return { page, frames };
}

const NESTED_METADATA = {
  same: { href: 'https://app.test/same.html', parentHref: 'https://app.test/index.html', framePath: [0] },
  deep: { href: 'https://other.test/deep.html', framePath: [0, 0] },
  sameChild: { href: 'https://app.test/same-child.html', parentHref: 'https://app.test/same.html', framePath: [0, 1] },
  cross: { href: 'https://other.test/cross.html', framePath: [1] },
  back: { href: 'https://app.test/back.html', framePath: [1, 0] },
  srcdoc: { href: 'about:srcdoc', parentHref: 'https://app.test/index.html', framePath: [2] },
  lostParent: { href: 'https://app.test/lost-parent.html', parentHref: 'https://app.test/index.html', framePath: [3] },
  lost: { href: 'https://app.test/lost.html', parentHref: 'https://app.test/lost-parent.html' },
};

test('the sub-frame lifecycle signal posts each sub-frame\'s metadata once and nothing for the top document', async () => {
  const { page, frames } = await openNestedFrames(observer('subframe-lifecycle-signal'), { page: ['tovel-subframe-lifecycle'] });
  assert.deepEqual(Object.keys(frames).sort(), ['main', ...Object.keys(NESTED_METADATA)].sort());
  for (const [name, metadata] of Object.entries(NESTED_METADATA)) {
    assert.deepEqual(await settledBodies(page, 'tovel-subframe-lifecycle', 1, { frameId: frames[name], quiet: 0 }), [metadata], name);
  }
  await sleep(150);
  for (const name of Object.keys(NESTED_METADATA)) {
    assert.equal((await bodies(page, 'tovel-subframe-lifecycle', frames[name])).length, 1, name);
  }
  assert.deepEqual(await bodies(page, 'tovel-subframe-lifecycle', frames.main), []);
  await page.close();
});

test('the in-page navigation observer posts the new URL with the frame metadata when the URL changes', async () => {
  const { page, frames } = await openNestedFrames(observer('in-page-navigation-observer'), { page: ['tovel-in-page-navigation'] });
  const steps = [
    ['history.pushState({}, "", "/pushed")', { href: 'https://app.test/pushed' }],
    ['history.replaceState({ other: 1 }, "", "/pushed")', null],
    ['history.replaceState({}, "", "/replaced?q=1")', { href: 'https://app.test/replaced?q=1' }],
    ['location.hash = "#part"', { href: 'https://app.test/replaced?q=1#part' }],
    ['history.back()', { href: 'https://app.test/replaced?q=1' }],
  ];
  const expected = [];
  for (const [step, body] of steps) {
    await page.evaluate('page', `${step}; true`);
    if (body) expected.push(body);
    assert.deepEqual(await settledBodies(page, 'tovel-in-page-navigation', expected.length), expected, step);
  }
  // In sub-frames the metadata tells the frame apart, across origins too.
  for (const name of ['back', 'lost', 'srcdoc']) {
    const target = name === 'srcdoc' ? '#moved' : `/${name}-moved.html`;
    const step = name === 'srcdoc' ? 'location.hash = "moved"' : `history.pushState(null, "", ${JSON.stringify(target)})`;
    await page.evaluate('page', `${step}; true`, frames[name]);
    const [body] = await settledBodies(page, 'tovel-in-page-navigation', 1, { frameId: frames[name], quiet: 0 });
    const metadata = { ...NESTED_METADATA[name] };
    if (name === 'srcdoc') metadata.parentHref = 'https://app.test/replaced?q=1';
    const href = name === 'srcdoc' ? 'about:srcdoc#moved' : `https://app.test${target}`;
    assert.deepEqual(body, { ...metadata, href }, name);
  }
  // The pushed state and the return value are the page's own.
  assert.equal(await page.evaluate('page', 'String(history.pushState({ n: 7 }, "", "/again")) + history.state.n'), 'undefined7');
  await page.close();
});

test('favicons are posted when the list of icon links changes, resolved against the base URL, without repeats', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><head><base href="https://cdn.test/assets/"><title>t</title>' +
      '<link rel="icon" href="/a.png"><link rel="Shortcut Icon" href="b.ico"><link rel="stylesheet" href="s.css">' +
      '<link rel="ICON" href="https://cdn.test/a.png"><link rel="apple-touch-icon" href="t.png"><link rel="icon" href="">' +
      '<link rel="icon" href="http://[broken"><link rel="icon"></head><body></body>',
    handlers: { page: ['tovel-page-favicons'] },
    scripts: observer('favicon-observer'),
  });
  const first = { href: 'https://app.test/index.html', favicons: ['https://cdn.test/a.png', 'https://cdn.test/assets/b.ico'] };
  assert.deepEqual(await settledBodies(page, 'tovel-page-favicons', 1), [first]);
  const steps = [
    ['document.title = "other"', null],
    ['document.head.append(Object.assign(document.createElement("link"), { rel: "icon", href: "/a.png" }))', null],
    ['document.querySelector("link[href=\'b.ico\']").setAttribute("href", "c.ico")', ['https://cdn.test/a.png', 'https://cdn.test/assets/c.ico']],
    ['document.querySelector("link[rel=stylesheet]").rel = "icon"', ['https://cdn.test/a.png', 'https://cdn.test/assets/c.ico', 'https://cdn.test/assets/s.css']],
    ['document.querySelectorAll("link").forEach((l) => l.rel.toLowerCase().includes("icon") && l.remove())', null],
  ];
  const expected = [first];
  for (const [step, favicons] of steps) {
    await page.evaluate('page', `${step}; true`);
    if (favicons) expected.push({ href: 'https://app.test/index.html', favicons });
    assert.deepEqual(await settledBodies(page, 'tovel-page-favicons', expected.length), expected, step);
  }
  await page.close();

  const bare = await harness.open({ html: '<!doctype html><p>no icons</p>', handlers: { page: ['tovel-page-favicons'] }, scripts: observer('favicon-observer') });
  await bare.page.waitForLoadState('load');
  await sleep(100);
  assert.deepEqual(await bodies(bare, 'tovel-page-favicons'), []);
  await bare.close();
});

test('the visual-ready observer posts once, with the moment the page first shows something', async () => {
  const cases = [
    { reason: 'dom-content-loaded', html: '<body><p>Hello</p></body>' },
    { reason: 'dom-content-loaded', html: '<body><div style="width: 10px; height: 10px"></div></body>' },
    // The page's own listeners run after the observer has looked.
    { reason: 'dom-mutation', html: '<body><script>document.addEventListener("DOMContentLoaded", () => document.body.append(document.createElement("p"))); document.addEventListener("DOMContentLoaded", () => { document.querySelector("p").textContent = "late"; });</script></body>' },
    { reason: 'character-data', html: '<body> <script>document.addEventListener("DOMContentLoaded", () => { document.body.firstChild.data = "now text"; });</script></body>' },
    {
      reason: 'window-load',
      html: '<body><div id="box"></div><script>addEventListener("load", () => { document.getElementById("box").style.height = "20px"; });</script></body>',
    },
    { reason: null, html: '<body><script>var x = 1;</script><style>p { color: red }</style><template><p>later</p></template></body>' },
    { reason: null, html: '<body><svg width="0" height="0"><defs><linearGradient id="g"><stop offset="0"/></linearGradient></defs></svg><div style="display: none"></div></body>' },
    { reason: null, html: '<body><div style="visibility: hidden; width: 50px; height: 50px"></div></body>' },
  ];
  for (const c of cases) {
    const page = await harness.open({
      html: '<!doctype html>' + c.html,
      handlers: { page: ['tovel-webview-ready'] },
      scripts: observer('visual-ready-observer'),
    });
    await page.page.waitForLoadState('load');
    const expected = c.reason ? [{ href: 'https://app.test/index.html', reason: c.reason }] : [];
    const found = c.reason ? await settledBodies(page, 'tovel-webview-ready', 1, { quiet: 200 }) : (await sleep(300), await bodies(page, 'tovel-webview-ready'));
    assert.deepEqual(found, expected, c.html);
    await page.evaluate('page', 'document.body.append("more text"); true');
    await sleep(50);
    assert.deepEqual(await bodies(page, 'tovel-webview-ready'), expected, `${c.html}: after more content`);
    await page.close();
  }
});

test('the main-renderer-ready signal posts on the first call only, and does nothing without its handler', async () => {
  const call = 'window.__tovelSignalMainRendererReady(); window.__tovelSignalMainRendererReady(); true';
  const page = await harness.open({ handlers: { page: ['tovel-main-renderer-ready'] }, scripts: observer('main-renderer-ready-signal') });
  await page.evaluate('page', call);
  assert.deepEqual(await settledBodies(page, 'tovel-main-renderer-ready', 1), [{ href: 'https://app.test/index.html' }]);
  await page.close();

  for (const handlers of [{}, { page: [{ name: 'tovel-main-renderer-ready', throws: true }] }]) {
    const quiet = await harness.open({ handlers, scripts: observer('main-renderer-ready-signal') });
    assert.equal(await quiet.evaluate('page', call), true);
    assert.deepEqual(await quiet.posted('page'), []);
    await quiet.close();
  }
});

test('an observer whose install guard is already set installs nothing', async () => {
  const names = Object.keys(OBSERVERS);
  const handlers = { page: names.map((name) => OBSERVERS[name].handler).filter(Boolean) };
  const trigger = `(async () => {
    history.pushState({}, '', '/pushed');
    console.log('logged');
    window.moveTo(1, 2);
    document.body.insertAdjacentHTML('beforeend', '<a id="guarded" href="/x" download="x.txt" style="cursor: pointer">link</a><video></video><meta name="theme-color" content="red">');
    const link = document.querySelector('#guarded');
    link.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    link.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, detail: 1 }));
    await new Promise((r) => setTimeout(r, 0));
    document.querySelector('video').dispatchEvent(new Event('play'));
    link.addEventListener('click', (e) => e.preventDefault());
    link.click();
    await new Promise((r) => setTimeout(r, 700));
    return [typeof window.__tovelPrepareInitialRevealFocus, typeof window.__tovelSignalMainRendererReady];
  })()`;
  const open = (presetGuards) => harness.open({
    html: '<!doctype html><head><link rel="icon" href="/i.png"></head><body><p>content</p><iframe src="/frame.html"></iframe></body>',
    files: { '/frame.html': { body: '<!doctype html><p>frame</p>' } },
    handlers,
    scripts: [
      ...(presetGuards ? [{ world: 'page', source: names.map((name) => `window.${OBSERVERS[name].guard} = true;`).join('\n') }] : []),
      ...names.flatMap((name) => observer(name, { times: 1 })),
    ],
  });
  // Every observer posts on this page when it installs...
  const live = await open(false);
  await live.page.waitForLoadState('load');
  assert.deepEqual(await live.evaluate('page', trigger), ['function', 'function']);
  await live.evaluate('page', 'window.__tovelSignalMainRendererReady(); true');
  const frame = (await live.frameIds()).find((f) => f.id !== live.mainFrameId).id;
  const posted = new Set([...(await live.posted('page')), ...(await live.posted('page', frame))].map((entry) => entry.name));
  assert.deepEqual([...posted].sort(), handlers.page.slice().sort());
  await live.close();
  // ...and none does when its guard is set.
  const guarded = await open(true);
  await guarded.page.waitForLoadState('load');
  assert.deepEqual(await guarded.evaluate('page', trigger), ['undefined', 'undefined']);
  const frameId = (await guarded.frameIds()).find((f) => f.id !== guarded.mainFrameId).id;
  assert.deepEqual([...(await guarded.posted('page')), ...(await guarded.posted('page', frameId))], []);
  await guarded.close();
});

test('observers that look their handler up at install stay off when it comes later, and keep it when it goes', async () => {
  const cases = [
    { name: 'dom-ready-signal', trigger: 'true' },
    { name: 'favicon-observer', trigger: 'document.head.append(Object.assign(document.createElement("link"), { rel: "icon", href: "/late.png" })); true' },
    { name: 'in-page-navigation-observer', trigger: 'history.pushState({}, "", "/p" + Math.random()); true' },
    { name: 'visual-ready-observer', trigger: 'document.body.append("text"); true' },
  ];
  for (const c of cases) {
    const handler = OBSERVERS[c.name].handler;
    const late = await harness.open({ html: '<!doctype html><body></body>', handlers: { page: [handler] }, scripts: [hiddenHandler(handler), ...observer(c.name)] });
    await late.page.waitForLoadState('load');
    await late.evaluate('page', `window.__restoreHandler(${JSON.stringify(handler)})`);
    await late.evaluate('page', c.trigger);
    await sleep(100);
    assert.deepEqual(await late.posted('page'), [], c.name);
    await late.close();
  }
  const kept = await harness.open({ handlers: { page: ['tovel-in-page-navigation'] }, scripts: observer('in-page-navigation-observer') });
  await kept.evaluate('page', 'delete window.webkit.messageHandlers["tovel-in-page-navigation"]; window.webkit = undefined; history.pushState({}, "", "/kept"); true');
  assert.deepEqual(await settledBodies(kept, 'tovel-in-page-navigation', 1), [{ href: 'https://app.test/kept' }]);
  await kept.close();
});

test('a throwing handler leaves the page working', async () => {
  const handlers = { page: ['tovel-dom-ready', 'tovel-subframe-lifecycle', 'tovel-page-favicons', 'tovel-in-page-navigation', 'tovel-webview-ready'].map((name) => ({ name, throws: true })) };
  const page = await harness.open({
    html: '<!doctype html><head><link rel="icon" href="/i.png"></head><body><p>shown</p><iframe src="/frame.html"></iframe><script>window.pageRan = true;</script></body>',
    files: { '/frame.html': { body: '<!doctype html><script>window.frameRan = true;</script>' } },
    handlers,
    scripts: ['dom-ready-signal', 'subframe-lifecycle-signal', 'favicon-observer', 'in-page-navigation-observer', 'visual-ready-observer'].flatMap((name) => observer(name)),
  });
  await page.page.waitForLoadState('load');
  assert.equal(await page.evaluate('page', 'history.pushState({}, "", "/moved"); location.hash = "x"; window.pageRan && location.href'), 'https://app.test/moved#x');
  const frame = (await page.frameIds()).find((f) => f.id !== page.mainFrameId).id;
  assert.equal(await page.evaluate('page', 'window.frameRan', frame), true);
  await sleep(100);
  const failed = new Set([...(await page.failed('page')), ...(await page.failed('page', frame))].map((entry) => entry.name));
  assert.deepEqual([...failed].sort(), handlers.page.map((h) => h.name).sort());
  await page.close();
});

test('pages without head, body or message handlers, or with broken globals and throwing listeners, keep working', async () => {
  const names = Object.keys(OBSERVERS);
  const handlers = { page: names.map((name) => OBSERVERS[name].handler).filter(Boolean) };
  const pageListeners =
    '<script>for (const type of ["click", "contextmenu", "mouseover", "mousemove", "focusin", "DOMContentLoaded", "load", "pagehide", "hashchange", "popstate"]) ' +
    'window.addEventListener(type, () => { throw new Error("the page listener failed"); }, true);</script>';
  const cases = [
    { name: 'svg document', html: '<svg xmlns="http://www.w3.org/2000/svg"><text y="20">svg</text><script>window.pageRan = true;</script></svg>', contentType: 'image/svg+xml', posts: ['tovel-dom-ready'] },
    {
      name: 'broken globals',
      html:
        '<!doctype html><head><link rel="icon" href="/i.png"><meta name="theme-color" content="red"></head><body><p>text</p>' +
        '<script>window.MutationObserver = function () { throw new Error("no observers"); }; window.ResizeObserver = undefined; ' +
        'JSON.stringify = () => { throw new Error("no JSON"); }; window.pageRan = true;</script>' + pageListeners + '</body>',
      posts: ['tovel-dom-ready', 'tovel-theme-color', 'tovel-preferred-size', 'tovel-webview-ready'],
    },
    { name: 'no message handlers', html: '<!doctype html><p>text</p><script>window.pageRan = true;</script>', withoutWebkit: true, posts: [] },
  ];
  for (const c of cases) {
    const page = await harness.open({
      files: c.contentType ? { '/image.svg': { body: c.html, contentType: c.contentType } } : {},
      html: c.contentType ? '<!doctype html>' : c.html,
      handlers,
      scripts: [
        ...(c.withoutWebkit ? [{ world: 'page', source: 'delete window.webkit;' }] : []),
        ...names.flatMap((name) => observer(name, { times: 1 })),
      ],
    });
    const errors = [];
    page.page.on('pageerror', (error) => errors.push(error.message));
    if (c.contentType) await page.page.goto('https://app.test/image.svg');
    await page.page.waitForLoadState('load');
    assert.equal(await page.evaluate('page', 'document.documentElement.localName'), c.contentType ? 'svg' : 'html');
    await page.evaluate('page', `(async () => {
      history.pushState({}, '', location.pathname + '?moved');
      console.log('logged');
      window.moveTo(1, 2);
      window.__tovelSignalMainRendererReady();
      document.documentElement.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, detail: 1 }));
      document.documentElement.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 100));
      return true;
    })()`);
    assert.equal(await page.evaluate('page', 'window.pageRan'), true, c.name);
    assert.equal(await page.run('page', REVEAL_FOCUS), c.name === 'svg document' ? 'focus-not-applied' : 'sink-focused', c.name);
    assert.deepEqual(errors.filter((message) => !message.includes('the page listener failed')), [], c.name);
    if (!c.withoutWebkit) {
      const posted = new Set((await page.posted('page')).map((entry) => entry.name));
      for (const name of c.posts) assert.ok(posted.has(name), `${c.name}: ${name} in ${[...posted]}`);
    }
    await page.close();
  }
});
