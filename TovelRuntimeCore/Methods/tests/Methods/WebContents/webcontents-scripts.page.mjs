// The scripts the web-contents methods run in pages, in Chromium: the
// evaluation wrapper in its isolated world, the string literals every
// spliced value becomes, and the style sheets added and removed in the page
// world. The texts come from TovelPreloadBridgeScripts, exactly as the
// methods build them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const script = (args, input = '') => execFileSync(tool, args, { input, encoding: 'utf8' });

const world = 'tovel-execute-javascript';
// The wrapper is a function body: the engine runs it as an async function.
const wrapped = (code) => `(async () => {\n${script(['execute-wrapper'], code)}\n})()`;

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const pageHTML = `<!doctype html><html><head><title>Doc</title></head><body>
  <div id="other">x</div><p id="text">text</p>
  <script>window.pageSecret = 'page-only';</script></body></html>`;

async function openPage() {
  const page = await harness.open({ html: pageHTML });
  await page.page.waitForLoadState('load');
  return page;
}

test('wrapped code answers its completion value, awaited, in a world apart from the page', async () => {
  const page = await openPage();
  assert.equal(await page.evaluate(world, wrapped('1 + 1')), 2);
  assert.equal(await page.evaluate(world, wrapped('null')), null);
  assert.equal(await page.evaluate(world, wrapped('var declared = 1')), undefined);
  assert.equal(await page.evaluate(world, wrapped('let a = 2; a * 3')), 6);
  assert.equal(await page.evaluate(world, wrapped("Promise.resolve('resolved')")), 'resolved');
  assert.equal(await page.evaluate(world, wrapped("new Promise((r) => setTimeout(() => r('later'), 5))")), 'later');
  await assert.rejects(page.evaluate(world, wrapped("throw new Error('thrown')")), /thrown/);
  await assert.rejects(page.evaluate(world, wrapped("Promise.reject(new Error('rejected'))")), /rejected/);
  await assert.rejects(page.evaluate(world, wrapped('this is not code')), /SyntaxError/);

  // The world shares the document, not the page's globals.
  assert.equal(await page.evaluate('page', 'window.pageSecret'), 'page-only');
  assert.equal(await page.evaluate(world, wrapped('typeof window.pageSecret')), 'undefined');
  assert.equal(await page.evaluate(world, wrapped('document.title')), 'Doc');
  await page.evaluate(world, wrapped("document.getElementById('text').textContent = 'changed'"));
  assert.equal(await page.evaluate('page', "document.getElementById('text').textContent"), 'changed');
  await page.close();
});

test('every spliced text reaches the page as exactly the same string', async () => {
  const page = await openPage();
  const texts = [
    '',
    'plain',
    '"double" \'single\' `back` ${x}',
    'back\\slash \\n not a break',
    'line\nbreak\r\ncarriage\ttab',
    '</script><script>alert(1)</script>',
    'ü é 中文 😀',
    'separators \u2028 \u2029 end',
    'nul \u0000 and bell \u0007',
  ];
  for (const text of texts) {
    const literal = script(['string-literal'], text);
    assert.equal(await page.evaluate('page', `(${literal})`), text, JSON.stringify(text));
    // Code made of such a literal runs unchanged through the wrapper.
    assert.equal(await page.evaluate(world, wrapped(`${literal} + '!'`)), `${text}!`, JSON.stringify(text));
  }
  await page.close();
});

test('inserted style sheets are style elements under their keys, text for text', async () => {
  const page = await openPage();
  const tricky = 'p#text { color: rgb(1, 2, 3) }\n/* "quoted" \'single\' </style><script>window.injected = 1</script> */';
  assert.equal(await page.run('page', script(['insert-css', 'tovel-css-A', 'author'], tricky)), 'tovel-css-A');
  assert.equal(await page.run('page', script(['insert-css', 'tovel-css-B', 'user'], tricky)), 'tovel-css-B');
  assert.deepEqual(
    await page.evaluate('page', `[...document.head.querySelectorAll('style')].map((s) =>
      [s.id, s.getAttribute('data-tovel-css-origin'), s.textContent === ${JSON.stringify(tricky)}])`),
    [['tovel-css-A', 'author', true], ['tovel-css-B', 'user', true]],
  );
  assert.equal(await page.evaluate('page', "getComputedStyle(document.getElementById('text')).color"), 'rgb(1, 2, 3)');
  assert.equal(await page.evaluate('page', 'typeof window.injected'), 'undefined');
  assert.equal(await page.evaluate('page', "document.querySelectorAll('script').length"), 1);

  // Removal takes any element with the key as id, and nothing else.
  assert.equal(await page.run('page', script(['remove-css', 'tovel-css-A'])), undefined);
  assert.equal(await page.run('page', script(['remove-css', 'no-such-key'])), undefined);
  assert.equal(await page.run('page', script(['remove-css', 'other'])), undefined);
  assert.deepEqual(
    await page.evaluate('page', "[document.getElementById('tovel-css-A'), document.getElementById('other')]"),
    [null, null],
  );
  assert.equal(await page.evaluate('page', "document.head.querySelectorAll('style').length"), 1);

  // A reload leaves no inserted sheet, and its key removes nothing.
  await page.page.reload();
  await page.page.waitForLoadState('load');
  assert.equal(await page.evaluate('page', "document.querySelectorAll('style').length"), 0);
  assert.equal(await page.run('page', script(['remove-css', 'tovel-css-B'])), undefined);
  await page.close();
});

test('without a head the sheet goes to the root element, and without either it stays detached', async () => {
  const page = await openPage();
  await page.evaluate('page', 'document.head.remove()');
  assert.equal(await page.run('page', script(['insert-css', 'tovel-css-root', 'author'], 'body { margin: 3px }')),
    'tovel-css-root');
  assert.equal(await page.evaluate('page', "document.getElementById('tovel-css-root').parentNode === document.documentElement"),
    true);
  await page.evaluate('page', 'document.documentElement.remove()');
  assert.equal(await page.run('page', script(['insert-css', 'tovel-css-none', 'user'], 'p {}')), 'tovel-css-none');
  assert.equal(await page.evaluate('page', 'document.childNodes.length'), 1);
  await page.close();
});
