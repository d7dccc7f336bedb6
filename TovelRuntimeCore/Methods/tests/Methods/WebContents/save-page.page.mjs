// The scripts "webContents.savePage" runs in the page, in Chromium: the
// markup alone, and the markup rewritten to point into the resource folder
// with the list of resources to save. The complete-page script is built as
// the method builds it: the fixed opening, the folder's name as a string
// literal, then the rest of the resource.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const scripts = join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore', 'resources', 'PageScripts');
const htmlScript = readFileSync(join(scripts, 'save-page-html.js'), 'utf8');
const completeText = readFileSync(join(scripts, 'save-page-complete.js'), 'utf8');
const opening = '(() => {\n  const resourceDirectoryName = ';
const placeholder = '__RESOURCE_DIRECTORY_NAME__';
const completeScript = (folder) => {
  assert.ok(completeText.startsWith(opening + placeholder));
  return opening + JSON.stringify(folder) + completeText.slice(opening.length + placeholder.length);
};

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const pageHTML = `<!DOCTYPE html>
<html style="background: url(img/root.png)"><head>
<title>Report</title>
<base href="https://app.test/docs/">
<link rel="stylesheet" href="style.css">
<link rel="stylesheet" href="https://cdn.test/theme.css">
<link rel="shortcut icon" href="/favicon.ico">
<link rel="modulepreload" href="mod.js">
<link rel="preload prefetch" href="font.woff2">
<script src="app.js"></script>
<script src="tovel-core://runtime/bridge.js"></script>
<style>.hero { background-image: URL( 'img/hero.png' ) } .x { background: url(data:image/png;base64,AAAA) }</style>
</head><body>
<img id="a" src="a/logo.png"><img id="b" src="b/logo.png"><img id="again" src="a/logo.png">
<img id="root1" src="https://img1.test/"><img id="root2" src="https://img2.test/"><img id="folder" src="pics/">
<img id="set" src="s.png" srcset="s-1x.png 1x, https://cdn.test/s-2x.png 2x">
<img id="data" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
<img id="remote" src="https://cdn.test/pic%20one.jpg?v=2">
<img id="odd" src="weird%3Aname%2A.png">
<a id="js" href="javascript:void(0)">x</a><a href="mailto:a@b.c">m</a>
<video src="#frag"></video>
<iframe src="frame/"></iframe><iframe src="/"></iframe>
<div id="styled" style="background: url(&quot;img/div.png&quot;)">text</div>
</body></html>`;

const files = {
  '/docs/style.css': { contentType: 'text/css', body: 'body { background: url("img/bg.png") } .y { mask: url(https://cdn.test/mask.svg) }' },
  'https://cdn.test/theme.css': { contentType: 'text/css', body: 'p { background: url(theme-bg.png) }' },
};

async function openPage() {
  const page = await harness.open({ url: 'https://app.test/docs/index.html', html: pageHTML, files });
  await page.page.waitForLoadState('load');
  return page;
}

test('the markup alone keeps the declaration and what scripts changed', async () => {
  const page = await openPage();
  await page.evaluate('page', "document.getElementById('styled').textContent = 'changed'");
  const text = await page.run('page', htmlScript);
  assert.ok(text.startsWith('<!DOCTYPE html>\n<html'), text.slice(0, 40));
  assert.ok(text.includes('>changed</div>'));
  assert.ok(text.includes('src="a/logo.png"'));

  const declarations = [
    ['<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"><p>x',
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\n<html>'],
    ['<!DOCTYPE html SYSTEM "about:legacy-compat"><p>x', '<!DOCTYPE html SYSTEM "about:legacy-compat">\n<html>'],
    ['<p>no declaration', '<html>'],
  ];
  for (const [html, start] of declarations) {
    const other = await harness.open({ url: 'https://app.test/other.html', html });
    const saved = await other.run('page', htmlScript);
    assert.ok(saved.startsWith(start), saved.slice(0, 120));
    await other.close();
  }
  await page.close();
});

test('the complete page points into the folder and lists each resource once', async () => {
  const page = await openPage();
  const before = await page.evaluate('page', 'document.documentElement.outerHTML');
  const { html, resources } = JSON.parse(await page.run('page', completeScript('report_files')));
  assert.equal(await page.evaluate('page', 'document.documentElement.outerHTML'), before);
  assert.ok(html.startsWith('<!DOCTYPE html>\n<html'));

  const byURL = Object.fromEntries(resources.map((r) => [r.url, r]));
  const expected = [
    ['https://app.test/favicon.ico', 'favicon.ico'],
    ['https://app.test/docs/mod.js', 'mod.js'],
    ['https://app.test/docs/font.woff2', 'font.woff2'],
    ['https://app.test/docs/app.js', 'app.js'],
    ['https://app.test/docs/a/logo.png', 'logo.png'],
    ['https://app.test/docs/b/logo.png', 'logo-2.png'],
    ['https://img1.test/', 'image'],
    ['https://img2.test/', 'image-2'],
    ['https://app.test/docs/pics/', 'pics'],
    ['https://app.test/docs/s.png', 's.png'],
    ['https://cdn.test/pic%20one.jpg?v=2', 'pic one.jpg'],
    ['https://app.test/docs/weird%3Aname%2A.png', 'weird_name_.png'],
    ['https://app.test/docs/frame/', 'frame'],
    ['https://app.test/', 'frame.html'],
    ['https://app.test/docs/s-1x.png', 's-1x.png'],
    ['https://cdn.test/s-2x.png', 's-2x.png'],
    ['https://app.test/docs/style.css', 'style.css'],
    ['https://cdn.test/theme.css', 'theme.css'],
    ['https://app.test/docs/img/hero.png', 'hero.png'],
    ['https://app.test/docs/img/root.png', 'root.png'],
    ['https://app.test/docs/img/div.png', 'div.png'],
  ];
  for (const [url, filename] of expected) {
    assert.ok(byURL[url], `${url} missing from ${JSON.stringify(resources.map((r) => r.url))}`);
    assert.equal(byURL[url].filename, filename, url);
    assert.equal(byURL[url].localPath, `report_files/${filename}`, url);
  }
  // Nothing else: no runtime, data, script or mail references.
  const fromStylesheet = ['https://app.test/docs/img/bg.png', 'https://cdn.test/mask.svg'];
  assert.deepEqual(resources.map((r) => r.url).sort(), [...expected.map(([url]) => url), ...fromStylesheet].sort());
  assert.equal(new Set(resources.map((r) => r.filename)).size, resources.length);

  // The same-origin sheet comes with its rules, its references bare file
  // names; the other origin's sheet is fetched as it is.
  assert.match(byURL['https://app.test/docs/style.css'].content, /url\("bg\.png"\)/);
  assert.match(byURL['https://app.test/docs/style.css'].content, /url\("mask\.svg"\)/);
  assert.equal(byURL['https://cdn.test/theme.css'].content, undefined);

  const saved = new DOMParserLike(html);
  assert.equal(saved.attr('img', 'a', 'src'), 'report_files/logo.png');
  assert.equal(saved.attr('img', 'b', 'src'), 'report_files/logo-2.png');
  assert.equal(saved.attr('img', 'again', 'src'), 'report_files/logo.png');
  assert.equal(saved.attr('img', 'set', 'srcset'), 'report_files/s-1x.png 1x, report_files/s-2x.png 2x');
  assert.equal(saved.attr('img', 'data', 'src'), 'data:image/gif;base64,R0lGODlhAQABAAAAACw=');
  assert.ok(html.includes('href="javascript:void(0)"'));
  assert.ok(html.includes('href="mailto:a@b.c"'));
  assert.ok(html.includes('<video src="#frag">'));
  assert.ok(html.includes('src="tovel-core://runtime/bridge.js"'));
  assert.ok(html.includes('<link rel="stylesheet" href="report_files/style.css">'));
  assert.ok(html.includes('<link rel="stylesheet" href="report_files/theme.css">'));
  assert.ok(html.includes('<link rel="preload prefetch" href="report_files/font.woff2">'));
  assert.ok(html.includes("background-image: url('report_files/hero.png')"), html);
  assert.ok(html.includes('url(data:image/png;base64,AAAA)'));
  assert.ok(html.includes('style="background: url(&quot;report_files/div.png&quot;)"'));
  assert.ok(html.includes('style="background: url(report_files/root.png)"'));
  await page.close();
});

test('a folder name with quotes and a page without resources', async () => {
  const page = await harness.open({ url: 'https://app.test/empty.html', html: '<p>plain</p>' });
  const tricky = 'a "quoted" \\ name</script>_files';
  const answer = JSON.parse(await page.run('page', completeScript(tricky)));
  assert.deepEqual(answer.resources, []);
  assert.equal(answer.html, '<html><head></head><body><p>plain</p></body></html>');
  await page.close();

  const one = await harness.open({ url: 'https://app.test/one.html', html: '<img src="x.png">' });
  const listed = JSON.parse(await one.run('page', completeScript(tricky)));
  assert.equal(listed.resources[0].localPath, `${tricky}/x.png`);
  await one.close();
});

// Attribute reads of the saved markup by element id.
class DOMParserLike {
  constructor(html) {
    this.html = html;
  }
  attr(tag, id, name) {
    const element = this.html.match(new RegExp(`<${tag}[^>]*id="${id}"[^>]*>`));
    assert.ok(element, `${tag}#${id}`);
    const value = element[0].match(new RegExp(`${name}="([^"]*)"`));
    return value ? value[1].replace(/&amp;/g, '&') : null;
  }
}
