// The spellcheck switch-off in Chromium: every input, textarea and
// [contenteditable] element, in the document and in open shadow roots, at
// load and as the page adds or changes fields, ends with spellcheck false as
// property and attribute; other elements are left alone.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const spellcheckOff = readFileSync(join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts/spellcheck-off.js'), 'utf8');

// Fields at load: plain ones, one the page wants checked, a declarative
// shadow root and shadow roots the page attaches while it loads, nested.
const PAGE = `<!doctype html><html><head><title>form</title></head><body>
<input id="text"><input id="checked" spellcheck="true"><input id="search" type="search">
<textarea id="area"></textarea>
<div id="editable" contenteditable></div><div id="not-editable" contenteditable="false"></div>
<p id="plain">text</p>
<div id="declarative"><template shadowrootmode="open"><textarea id="in-declarative"></textarea></template></div>
<div id="scripted"></div>
<script>
  const shadow = document.getElementById('scripted').attachShadow({ mode: 'open' });
  shadow.innerHTML = '<section><input id="in-scripted"><span id="nested"></span></section>';
  shadow.getElementById('nested').attachShadow({ mode: 'open' }).innerHTML = '<div id="in-nested" contenteditable="true"></div>';
</script>
</body></html>`;

// Every element with an id, through open shadow roots: [id, spellcheck
// property, spellcheck attribute]. It walks the tree itself, as the page may
// have replaced the query methods.
const STATE = `(() => {
  const rows = [];
  const walk = (root) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    for (let element = walker.nextNode(); element; element = walker.nextNode()) {
      if (element.id) rows.push([element.id, element.spellcheck, element.getAttribute('spellcheck')]);
      if (element.shadowRoot) walk(element.shadowRoot);
    }
  };
  walk(document);
  return rows;
})()`;
const OFF = (id) => [id, false, 'false'];
const FIELDS_AT_LOAD = ['text', 'checked', 'search', 'area', 'editable', 'not-editable', 'in-declarative', 'in-scripted', 'in-nested'];

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

async function openPage(early = []) {
  const page = await harness.open({ html: PAGE, scripts: [...early, spellcheckOff].map((source) => ({ world: 'page', source })) });
  page.errors = [];
  page.page.on('pageerror', (error) => page.errors.push(String(error)));
  return page;
}

// Changes the page, lets the observers run, answers the state.
const afterChange = (page, change) =>
  page.evaluate('page', `(async () => { ${change}; await new Promise((resolve) => setTimeout(resolve, 0)); return ${STATE}; })()`);
const rowsOf = (state, ids) => state.filter(([id]) => ids.includes(id));

test('fields present at load are switched off, in open shadow roots too, and nothing else', async () => {
  const page = await openPage();
  const state = await page.evaluate('page', STATE);
  assert.deepEqual(rowsOf(state, FIELDS_AT_LOAD), FIELDS_AT_LOAD.map(OFF));
  assert.deepEqual(rowsOf(state, ['plain', 'declarative', 'scripted', 'nested']), [
    ['plain', true, null],
    ['declarative', true, null],
    ['scripted', true, null],
    ['nested', true, null],
  ]);
  assert.deepEqual(await page.evaluate('page', '[window.__tovelSpellcheckEnabled, window.__tovelSpellcheckPreferenceInstalled]'), [false, true]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('fields the page adds or turns on later are switched off again', async () => {
  const page = await openPage();
  const cases = [
    ['an added input', "document.body.append(Object.assign(document.createElement('input'), { id: 'added' }))", ['added']],
    [
      'an added subtree',
      "const box = document.createElement('div'); box.innerHTML = '<textarea id=\"added-area\"></textarea><span id=\"added-editable\" contenteditable=\"plaintext-only\"></span>'; document.body.append(box)",
      ['added-area', 'added-editable'],
    ],
    ['an element made editable', "document.getElementById('plain').setAttribute('contenteditable', '')", ['plain']],
    ['the property turned back on', "document.getElementById('text').spellcheck = true", ['text']],
    ['the attribute set to true', "document.getElementById('area').setAttribute('spellcheck', 'true')", ['area']],
    ['the attribute removed', "document.getElementById('checked').removeAttribute('spellcheck')", ['checked']],
    [
      'a field added to a shadow root met before',
      "document.getElementById('scripted').shadowRoot.append(Object.assign(document.createElement('input'), { id: 'added-in-shadow' }))",
      ['added-in-shadow'],
    ],
    [
      'a field turned on in a nested shadow root',
      "document.getElementById('scripted').shadowRoot.getElementById('nested').shadowRoot.getElementById('in-nested').spellcheck = true",
      ['in-nested'],
    ],
  ];
  for (const [name, change, ids] of cases) {
    assert.deepEqual(rowsOf(await afterChange(page, change), ids), ids.map(OFF), name);
  }

  // A shadow root attached after its host was seen changes nothing the
  // observers see; focusing its field switches it off.
  await afterChange(page, "const host = document.createElement('div'); host.id = 'late-host'; document.body.append(host)");
  const unseen = await afterChange(page, "document.getElementById('late-host').attachShadow({ mode: 'open' }).innerHTML = '<input id=\"late\">'");
  assert.deepEqual(rowsOf(unseen, ['late']), [['late', true, null]]);
  const focused = await afterChange(page, "document.getElementById('late-host').shadowRoot.getElementById('late').focus()");
  assert.deepEqual(rowsOf(focused, ['late', 'late-host']), [['late-host', true, null], OFF('late')]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the switch-off installs once and outlasts a page that fixes or replaces what it uses', async () => {
  const fixedFlag = "Object.defineProperty(window, '__tovelSpellcheckEnabled', { value: true, writable: false, configurable: false });";
  const noObserver = "window.MutationObserver = function () { throw new Error('no observers'); };";
  const page = await openPage([fixedFlag, noObserver]);
  assert.equal(await page.evaluate('page', 'window.__tovelSpellcheckEnabled'), true);
  assert.deepEqual(rowsOf(await page.evaluate('page', STATE), FIELDS_AT_LOAD), FIELDS_AT_LOAD.map(OFF));
  // No observer: a later field is switched off when it gets focus.
  const focused = await afterChange(page, "const f = Object.assign(document.createElement('input'), { id: 'late' }); document.body.append(f); f.focus()");
  assert.deepEqual(rowsOf(focused, ['late']), [OFF('late')]);
  assert.deepEqual(page.errors, []);
  await page.close();

  const replaced = await openPage();
  await replaced.evaluate('page', 'window.__tovelSpellcheckEnabled = "left alone"');
  await replaced.run('page', spellcheckOff);
  assert.equal(await replaced.evaluate('page', 'window.__tovelSpellcheckEnabled'), 'left alone');
  const broken = `Element.prototype.setAttribute = () => { throw new Error('no attributes'); };
    Element.prototype.querySelectorAll = () => [];
    Element.prototype.matches = () => false;
    document.querySelectorAll = () => [];`;
  const after = await afterChange(
    replaced,
    `${broken}; const box = document.createElement('div'); box.innerHTML = '<input id="added"><textarea id="added-area"></textarea>'; document.body.append(box)`,
  );
  assert.deepEqual(rowsOf(after, ['added', 'added-area']), [OFF('added'), OFF('added-area')]);
  assert.deepEqual(replaced.errors, []);
  await replaced.close();
});
