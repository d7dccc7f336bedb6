// One pass of the drag-region collector on an app page of 2,000 elements,
// in headless Chromium: a title bar with controls, a sidebar list, a
// toolbar and a content grid, with app-region rules in a style sheet.
// Each run installs the collector afresh, which measures and publishes
// once; prints the median of the runs.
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
  const result = await page.evaluate('page', `(() => {
    const source = ${JSON.stringify(collector)};
    const times = [];
    for (let run = 0; run < ${WARMUP + RUNS}; run += 1) {
      window.__tovelDragRegionsInitialized = false;
      const start = performance.now();
      (0, eval)(source);
      const elapsed = performance.now() - start;
      if (run >= ${WARMUP}) times.push(elapsed);
    }
    times.sort((a, b) => a - b);
    return {
      elements: document.getElementsByTagName('*').length,
      regions: window.__tovelPublishedDragRegions.length,
      median: times[times.length >> 1],
      min: times[0],
      max: times[times.length - 1],
    };
  })()`);
  console.log(`drag-region pass, ${result.elements} elements, ${result.regions} regions: ` +
    `median ${result.median.toFixed(2)} ms (min ${result.min.toFixed(2)}, max ${result.max.toFixed(2)}) over ${RUNS} runs`);
  await page.close();
} finally {
  await harness.close();
}
