// The two scripts that measure a page for PDF output, in Chromium, wrapped
// and in the isolated world as "webContents.printToPDF" runs them, on pages
// with real layout: taller and shorter than the viewport, wider than it,
// styled from another origin, with fixed and sticky elements and bare text.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const resource = (name) =>
  readFileSync(join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore', 'resources', 'PageScripts', name), 'utf8');
const world = 'tovel-execute-javascript';
const wrapped = (code) =>
  `(async () => {\n${execFileSync(tool, ['execute-wrapper'], { input: code, encoding: 'utf8' })}\n})()`;
const widthScript = wrapped(resource('pdf-content-width.js'));
const heightScript = wrapped(resource('pdf-content-height.js'));

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const stylesheet = {
  body: '.box { height: 150px; margin-bottom: 30px; } .wide { width: 2000px; height: 10px; }',
  contentType: 'text/css',
};

// Each page: its body, and the width and height expected in a 1280 x 720
// viewport (the body keeps Chromium's 8-pixel margin).
const cases = [
  {
    name: 'taller than the viewport: its scroll height',
    body: '<div style="height: 3000px"></div>',
    width: 1280,
    height: 3016,
  },
  {
    name: 'shorter: the lowest element with its bottom margin, styled from another origin',
    body: '<div class="box"></div><p style="margin: 0; height: 20px">a</p><div class="box"></div>',
    width: 1280,
    height: 8 + 150 + 30 + 20 + 150 + 30,
  },
  {
    name: 'fixed and sticky elements make it no longer',
    body: '<div style="height: 100px"></div>' +
      '<div style="position: fixed; top: 600px; height: 50px; width: 10px"></div>' +
      '<div style="position: sticky; top: 0; height: 10px; margin-top: 0"></div>',
    width: 1280,
    height: 8 + 100,
  },
  {
    name: 'bare text at the top of the body counts, white space alone does not',
    body: '\n   \n<span style="display: none"></span>Some text',
    width: 1280,
    text: true,
  },
  {
    name: 'an empty body measures 1',
    body: '',
    width: 1280,
    height: 1,
  },
  {
    name: 'content wider than the viewport gives its width',
    body: '<div class="wide"></div>',
    width: 2008,
    height: 8 + 10,
  },
];

test('the measuring scripts give the content width and height', async () => {
  for (const row of cases) {
    const html = `<!doctype html><html><head><link rel="stylesheet" href="https://cdn.test/style.css"></head>` +
      `<body>${row.body}</body></html>`;
    const page = await harness.open({ html, files: { 'https://cdn.test/style.css': stylesheet } });
    await page.page.waitForLoadState('load');
    await page.page.setViewportSize({ width: 1280, height: 720 });
    const width = await page.evaluate(world, widthScript);
    const height = await page.evaluate(world, heightScript);
    assert.equal(width, row.width, row.name);
    if (row.text) {
      // One line of text below the body's margin: the line's bottom.
      const line = await page.evaluate('page', `(() => {
        const range = document.createRange();
        range.selectNode([...document.body.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim()));
        return range.getBoundingClientRect().bottom;
      })()`);
      assert.ok(line > 8, row.name);
      assert.equal(height, line, row.name);
    } else {
      assert.equal(height, row.height, row.name);
    }
    await page.close();
  }
});
