// One pass of the drag-region collector on an app page of 2,000 elements,
// in headless Chromium: a title bar with controls, a sidebar list, a
// toolbar and a content grid, with app-region rules in a style sheet.
// Prints the median of the timed passes.
//   node bench/PageScripts/drag-regions.bench.mjs
import { readFileSync } from 'node:fs';

const { PageHarness } = await import(
  process.env.TOVEL_PAGE_HARNESS ?? new URL('../../testing/PageScripts/harness.mjs', import.meta.url).href);

const collector = readFileSync(process.env.TOVEL_BENCH_COLLECTOR ??
  new URL('../../TovelRuntimeCore/resources/PageScripts/drag-region-collector.js', import.meta.url), 'utf8');

const ELEMENTS = 2000;
const WARMUP = 10;
const RUNS = 100;

function appPage() {
  const parts = [];
  let count = 4; // html, head, style, body
  const add = (html, elements) => {
    parts.push(html);
    count += elements;
  };
  add('<header class="drag-region" style="position:fixed;top:0;left:0;right:0;height:40px">', 1);
  for (let i = 0; i < 20; i += 1) add(`<button>tab ${i}</button>`, 1);
  add('<input placeholder="search"></header>', 1);
  add('<nav class="sidebar" style="position:fixed;top:40px;left:0;width:220px;bottom:0;overflow:auto"><ul>', 2);
  for (let i = 0; i < 300; i += 1) add(`<li class="item" tabindex="0"><a href="#item-${i}">item ${i}</a></li>`, 2);
  add('</ul></nav><main style="margin:40px 0 0 220px"><div class="toolbar">', 2);
  for (let i = 0; i < 40; i += 1) add(`<span role="button">tool ${i}</span>`, 1);
  add('</div>', 0);
  while (count < ELEMENTS) add(`<div class="card"><p>card ${count}</p></div>`, 2);
  add('</main>', 0);
  const style = '<style>.toolbar { -webkit-app-region: drag; height: 32px } .toolbar span { app-region: no-drag }' +
    '@media (min-width: 100px) { .sidebar .item:hover { app-region: no-drag } } .card { display: inline-block; width: 120px }</style>';
  return { html: `<!doctype html><html><head>${style}</head><body style="margin:0">${parts.join('')}</body></html>`, count };
}

const harness = await PageHarness.launch();
try {
  const { html } = appPage();
  const page = await harness.open({ html, handlers: { page: ['tovel-ipc'] } });
  await page.page.setViewportSize({ width: 1280, height: 800 });
  // A pass after a DOM change, as the page runs it in an animation frame:
  // timed from a frame callback queued before the change to one queued
  // after the collector's, with the page laid out before. Each change
  // moves a drag area, so every pass also publishes.
  const result = await page.evaluate('page', `(async () => {
    (0, eval)(${JSON.stringify(collector)});
    const moving = document.querySelector('.toolbar');
    const times = [];
    for (let run = 0; run < ${WARMUP + RUNS}; run += 1) {
      const elapsed = await new Promise((resolve) => {
        let start = 0;
        requestAnimationFrame(() => {
          void document.body.offsetHeight; // the frame's layout, not the pass's
          start = performance.now();
        });
        moving.style.height = (run % 2 ? 32 : 34) + 'px';
        queueMicrotask(() => requestAnimationFrame(() => resolve(performance.now() - start)));
      });
      if (run >= ${WARMUP}) times.push(elapsed);
    }
    times.sort((a, b) => a - b);
    const sent = window.__tovelHarness.posted.length;
    return {
      elements: document.getElementsByTagName('*').length,
      regions: window.__tovelPublishedDragRegions.length,
      sent,
      median: times[times.length >> 1],
      min: times[0],
      max: times[times.length - 1],
    };
  })()`);
  if (result.sent < WARMUP + RUNS) throw new Error(`only ${result.sent} passes published`);
  console.log(`drag-region pass, ${result.elements} elements, ${result.regions} regions: ` +
    `median ${result.median.toFixed(2)} ms (min ${result.min.toFixed(2)}, max ${result.max.toFixed(2)}) over ${RUNS} runs`);
  await page.close();
} finally {
  await harness.close();
}
