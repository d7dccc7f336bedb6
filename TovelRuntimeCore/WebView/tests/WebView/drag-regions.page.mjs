// The drag-region collector in Chromium: regions from the "drag-region" and
// "no-drag" classes, from app-region CSS and from controls, the message it
// posts to "tovel-ipc", and the passes after mutation, scrolling and resizing.
// The collector runs at document end, as the web view installs it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const collector = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/drag-region-collector.js'), 'utf8');
// Document end: once the document is parsed, before its subresources load.
const atDocumentEnd = (source) =>
  `document.addEventListener('DOMContentLoaded', () => (0, eval)(${JSON.stringify(source)}), { once: true });`;

const VIEWPORT = { width: 800, height: 600 };
const box = (left, top, width, height, extra = '') =>
  `style="position:absolute;left:${left}px;top:${top}px;width:${width}px;height:${height}px;margin:0;padding:0;border:0;${extra}"`;
const region = (x, y, width, height, behavior) => ({ x, y, width, height, behavior });

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

async function openPage(body, { handlers = ['tovel-ipc'], head = '', files = {}, pageScript = '' } = {}) {
  const page = await harness.open({
    html: `<!doctype html><html><head>${head}</head><body style="margin:0">${body}</body></html>`,
    files,
    handlers: { page: handlers },
    scripts: [
      ...(pageScript ? [{ world: 'page', source: pageScript }] : []),
      { world: 'page', source: atDocumentEnd(collector) },
    ],
  });
  await page.page.setViewportSize(VIEWPORT);
  await settle(page);
  return page;
}

// Lets the coalesced passes of pending triggers run.
async function settle(page) {
  await page.evaluate('page', `new Promise((done) => {
    try {
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));
    } catch (_) {
      setTimeout(done, 50); // a page without frames
    }
  })`);
}

async function messages(page) {
  return (await page.posted('page')).filter((m) => m.name === 'tovel-ipc').map((m) => m.body);
}

/// The last regions posted once they equal `expected`, waiting for passes
/// that depend on the network (linked style sheets) up to ten seconds.
async function eventualRegions(page, expected) {
  const deadline = Date.now() + 10000;
  for (;;) {
    await settle(page);
    const all = await messages(page);
    const last = all.length > 0 ? all[all.length - 1].params.regions : undefined;
    if (Date.now() > deadline || isDeepStrictEqual(last, expected)) return last;
  }
}

async function lastRegions(page) {
  const all = await messages(page);
  assert.ok(all.length > 0, 'no message posted');
  return all[all.length - 1].params.regions;
}

test('classes, rules, controls and inline values give rounded regions in collection order', async () => {
  const page = await openPage(
    '<style>.bar-item, .inside { app-region: no-drag }</style>' +
    `<div class="drag-region" ${box(10.4, 0, 300.6, 40)}>` +
      `<button ${box(270, 10, 60, 20)}>clipped</button>` +
      `<span class="no-drag" ${box(20, 5, 30.5, 30.4)}></span>` +
    `</div>` +
    `<div class="drag-region no-drag" ${box(400, 0, 50, 20)}></div>` +
    // A rule's no-drag element partly outside the bar is dropped whole; one
    // wholly inside it is kept as it is.
    `<div class="bar-item" ${box(100, 30, 50, 30)}></div>` +
    `<div class="inside" ${box(200, 10, 20, 20)}></div>` +
    // Covered at every sample point: not exposed, no region.
    `<input ${box(500, 100, 40, 20)}><div ${box(490, 90, 60, 40, 'background:red')}></div>` +
    // Elements the collector treats as controls, each beside a near miss.
    `<a href="#x" ${box(0, 200, 10, 10)}></a><a ${box(20, 200, 10, 10)}></a>` +
    `<div contenteditable ${box(40, 200, 10, 10)}></div><div contenteditable="false" ${box(60, 200, 10, 10)}></div>` +
    `<div role="Tab " ${box(80, 200, 10, 10)}></div><div role="presentation" ${box(100, 200, 10, 10)}></div>` +
    `<div tabindex="0" ${box(120, 200, 10, 10)}></div><div tabindex="-1" ${box(140, 200, 10, 10)}></div>` +
    `<video controls ${box(160, 200, 10, 10)}></video><video ${box(180, 200, 10, 10)}></video>` +
    // Inline values, from the style object or the attribute's text.
    `<div ${box(600, 300, 30, 30, '-webkit-app-region: drag')}></div>` +
    `<div ${box(650, 300, 20, 20, 'APP-REGION : No-Drag')}></div>` +
    // A control over two equal drag areas gives one clipped region.
    `<div class="drag-region" ${box(300, 400, 100, 40)}></div><div class="drag-region" ${box(300, 400, 100, 40)}></div>` +
    `<button ${box(310, 410, 20, 20)}></button>` +
    // Empty and hidden elements give nothing, nor does one that rounds to nothing.
    `<div class="drag-region" ${box(0, 300, 0, 10)}></div><div class="drag-region" style="display:none"></div>` +
    `<div class="drag-region" ${box(0, 350, 0.4, 10)}></div>`,
  );
  assert.deepEqual(await lastRegions(page), [
    region(10, 0, 301, 40, 'drag'), // 10.4 to 311
    region(30, 5, 31, 30, 'no-drag'), // 30.4 + 30.5 wide, 30.4 high
    region(400, 0, 50, 20, 'drag'),
    region(400, 0, 50, 20, 'no-drag'),
    region(300, 400, 100, 40, 'drag'),
    region(300, 400, 100, 40, 'drag'),
    region(200, 10, 20, 20, 'no-drag'),
    region(280, 10, 31, 20, 'no-drag'), // the button, clipped to the bar
    region(0, 200, 10, 10, 'no-drag'),
    region(40, 200, 10, 10, 'no-drag'),
    region(80, 200, 10, 10, 'no-drag'),
    region(120, 200, 10, 10, 'no-drag'),
    region(160, 200, 10, 10, 'no-drag'),
    region(310, 410, 20, 20, 'no-drag'),
    region(600, 300, 30, 30, 'drag'),
    region(650, 300, 20, 20, 'no-drag'),
  ]);
  await page.close();
});

test('the root element and the body cover the viewport; a scrolled drag bar and a resize send new lists', async () => {
  const page = await openPage(`<div class="drag-region" ${box(0, 0, 800, 40)}></div><div style="height:3000px"></div>`);
  const first = await messages(page);
  assert.deepEqual(first, [{
    id: 'tovel-drag-regions-1',
    method: 'window.setDragRegions',
    params: { regions: [region(0, 0, 800, 40, 'drag')] },
  }]);
  assert.deepEqual(await page.evaluate('page', 'window.__tovelPublishedDragRegions'), [region(0, 0, 800, 40, 'drag')]);

  await page.evaluate('page', 'window.scrollTo(0, 100)');
  await settle(page);
  await page.evaluate('page', 'document.body.classList.add("drag-region")');
  await settle(page);
  await page.page.setViewportSize({ width: 640, height: 480 });
  await settle(page);
  const all = await messages(page);
  assert.deepEqual(all.map((m) => m.id), ['tovel-drag-regions-1', 'tovel-drag-regions-2', 'tovel-drag-regions-3', 'tovel-drag-regions-4']);
  assert.deepEqual(all[1].params.regions, [region(0, -100, 800, 40, 'drag')]);
  assert.deepEqual(all[2].params.regions, [region(0, 0, 800, 600, 'drag'), region(0, -100, 800, 40, 'drag')]);
  assert.deepEqual(all[3].params.regions, [region(0, 0, 640, 480, 'drag'), region(0, -100, 800, 40, 'drag')]);
  await page.close();
});

test('passes that find the same regions send nothing', async () => {
  const page = await openPage(`<div class="drag-region" ${box(0, 0, 100, 40)}></div><p id="text">a</p>`);
  await page.evaluate('page', 'document.getElementById("text").textContent = "b"; document.body.dataset.mark = "1"');
  await settle(page);
  await page.evaluate('page', 'window.dispatchEvent(new Event("resize")); window.scrollTo(0, 0)');
  await settle(page);
  assert.equal((await messages(page)).length, 1);
  // A page with no regions at all publishes its empty list once.
  const empty = await openPage('<p>nothing to drag</p>');
  await empty.evaluate('page', 'document.body.append("more")');
  await settle(empty);
  assert.deepEqual(await messages(empty), [{ id: 'tovel-drag-regions-1', method: 'window.setDragRegions', params: { regions: [] } }]);
  await page.close();
  await empty.close();
});

test('style-sheet rules are read from the text, with their at-rules, quotes and faults', async () => {
  const page = await openPage(`<div id="t" ${box(0, 0, 100, 50)}></div><style id="sheet"></style>`);
  const drag = [region(0, 0, 100, 50, 'drag')];
  const cases = [
    ['#t { -webkit-app-region: drag; }', drag],
    ['#t{APP-REGION:DRAG}', drag],
    ['#t { app-region :  drag }', drag],
    ['#t { app-region: dragging }', []],
    ['#t { color: red }', []],
    ['@media screen { @supports (display: grid) { #t { app-region: drag } } }', drag],
    ['@media print { #t { app-region: drag } }', drag], // the text counts, not the medium
    ['@font-face { font-family: x; } @keyframes k { from { app-region: drag } } #t { color: red }', []],
    ['@font-face { #t { app-region: drag } }', []],
    ['@charset "utf-8"; @import url("x.css"); @namespace svg url(http://www.w3.org/2000/svg); #t { app-region: drag }', drag],
    ['@layer base, theme; #t { app-region: drag }', drag],
    ['@layer base { #t { app-region: drag } }', drag],
    ['/* #t { app-region: drag } */ #q { color: red }', []],
    ['#t:not([title="{"]) { --mark: "} {"; app-region: drag }', drag],
    ["#t { --mark: '\\' }'; } #t { app-region: drag }", drag],
    ['#t:not-a-pseudo { app-region: drag } #t { app-region: drag }', drag],
    ['#t { app-region: drag } #t { app-region: no-drag }', [...drag, region(0, 0, 100, 50, 'no-drag')]],
    ['#t { app-region: drag } #t { color: red', drag],
    ['#t { app-region: drag } } #t { app-region: no-drag }', drag],
    ['#t { app-region: drag } @media screen { #t { color: red } #t { app-region: no-drag', drag],
    ['#t { app-region: drag', []],
  ];
  for (const [css, expected] of cases) {
    await page.evaluate('page', `document.getElementById('sheet').textContent = ${JSON.stringify(css)}`);
    await settle(page);
    assert.deepEqual(await page.evaluate('page', 'window.__tovelPublishedDragRegions'), expected, css);
  }
  await page.close();
});

test('linked style sheets are fetched once and their rules count, through a request when fetch fails', async () => {
  for (const pageScript of ['', 'window.fetch = () => Promise.reject(new TypeError("blocked"));']) {
    const page = await openPage(
      `<div id="bar" ${box(0, 0, 200, 30)}></div><div id="other" ${box(0, 100, 50, 50)}></div>` +
      `<div id="foreign" ${box(0, 200, 50, 50)}></div>`,
      {
        pageScript,
        head: '<link rel="stylesheet" href="/app.css"><link rel="Alternate StyleSheet" href="/alt.css">' +
          '<link rel="stylesheet" href="/missing.css"><link rel="stylesheet" href="https://elsewhere.invalid/x.css">',
        files: {
          '/app.css': { body: '#bar { -webkit-app-region: drag }', contentType: 'text/css' },
          '/alt.css': { body: '#other { app-region: drag }', contentType: 'text/css' },
        },
      },
    );
    const expected = [region(0, 0, 200, 30, 'drag'), region(0, 100, 50, 50, 'drag')];
    assert.deepEqual(await eventualRegions(page, expected), expected, pageScript);
    const loads = `performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/app.css')).length`;
    const before = await page.evaluate('page', loads);
    for (let i = 0; i < 3; i += 1) {
      await page.evaluate('page', `document.body.dataset.pass = '${i}'`);
      await settle(page);
    }
    assert.equal(await page.evaluate('page', loads), before);
    await page.close();
  }
});

test('a missing or throwing handler and a hostile page never disturb the page', async () => {
  const missing = await openPage(`<div class="drag-region" ${box(0, 0, 100, 40)}></div>`, { handlers: [] });
  assert.deepEqual(await missing.evaluate('page', 'window.__tovelPublishedDragRegions'), []);
  // The handler appears later: the next pass sends the regions.
  await missing.evaluate('page', `window.webkit.messageHandlers['tovel-ipc'] = { postMessage(body) { window.lateBodies = [body]; } };
    document.body.dataset.mark = '1';`);
  await settle(missing);
  assert.deepEqual(await missing.evaluate('page', 'window.lateBodies.map((b) => [b.id, b.params.regions])'),
    [['tovel-drag-regions-1', [region(0, 0, 100, 40, 'drag')]]]);
  await missing.close();

  const errors = [];
  const throwing = await harness.open({
    html: `<!doctype html><body style="margin:0"><div class="drag-region" ${box(0, 0, 100, 40)}></div>` +
      `<script>window.webkit.messageHandlers['tovel-ipc'].postMessage = () => { throw new Error('refused'); };</script>`,
    handlers: { page: ['tovel-ipc'] },
    scripts: [{ world: 'page', source: atDocumentEnd(collector) }],
  });
  throwing.page.on('console', (message) => errors.push(message.text()));
  await throwing.evaluate('page', 'document.body.dataset.mark = "1"; document.querySelector("div").style.width = "120px"');
  await settle(throwing);
  assert.equal(errors.filter((text) => text.startsWith('[TovelDrag] Failed to publish drag regions:')).length, 1);
  assert.deepEqual(await throwing.evaluate('page', 'window.__tovelPublishedDragRegions'), [region(0, 0, 120, 40, 'drag')]);
  await throwing.close();

  // A page that broke the frame timer and the element lookup it relies on:
  // nothing thrown into the page, and the install pass still counts.
  const hostile = await openPage(`<div class="drag-region" ${box(0, 0, 100, 40)}></div>`, {
    pageScript: `window.requestAnimationFrame = () => { throw new Error('no frames'); };
      window.addEventListener('error', (e) => { window.pageErrors = (window.pageErrors || 0) + 1; });`,
  });
  await hostile.evaluate('page', 'document.body.dataset.mark = "1"; window.dispatchEvent(new Event("resize"))');
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(await hostile.evaluate('page', 'window.pageErrors ?? 0'), 0);
  assert.deepEqual(await lastRegions(hostile), [region(0, 0, 100, 40, 'drag')]);
  assert.equal(await hostile.evaluate('page', 'window.__tovelDragRegionsInitialized'), true);
  await hostile.close();

  // A document that lost its body: the root element still covers the viewport.
  const bodiless = await openPage(`<div class="drag-region" ${box(0, 0, 100, 40)}></div>`);
  await bodiless.evaluate('page', 'document.documentElement.classList.add("drag-region"); document.body.remove()');
  await settle(bodiless);
  assert.deepEqual(await lastRegions(bodiless), [region(0, 0, VIEWPORT.width, VIEWPORT.height, 'drag')]);
  await bodiless.close();
});

test('installs once per document, and a huge DOM is still measured', async () => {
  const rows = Array.from({ length: 20000 }, (_, i) => `<div class="row"><span>${i}</span></div>`).join('');
  const page = await openPage(`<div class="drag-region" ${box(0, 0, 800, 30)}><button>x</button></div>${rows}`);
  await page.evaluate('page', `(0, eval)(${JSON.stringify(collector)})`);
  await page.evaluate('page', 'document.querySelector(".row").remove()');
  await settle(page);
  const all = await messages(page);
  assert.equal(all.length, 1, 'a second install would post its own first list');
  assert.equal(all[0].params.regions[0].behavior, 'drag');
  assert.equal(all[0].params.regions[1].behavior, 'no-drag');
  await page.close();
});
