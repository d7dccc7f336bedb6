// The scripts of the editing, selection, definition, image-copy and input
// methods, in Chromium, on pages with text fields, editable text, long
// text, and images of the page's own origin and of another. The texts come
// from TovelWebContentsEditingScripts, exactly as the methods build them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelWebContentsEditingScripts');
const script = (args, input = '') => execFileSync(tool, args, { input, encoding: 'utf8' });
const inputBody = script(['send-input-event']);
const sendInput = (event) => `(async (inputEvent) => {\n${inputBody}\n})(${JSON.stringify(event)})`;

/// A PNG of `width` by `height` opaque red pixels.
function redPNG(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(new Array(width).fill([255, 0, 0, 255]).flat())]);
  const pixels = Buffer.concat(new Array(height).fill(row));
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))]);
}

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const pageHTML = `<!doctype html><html><head><title>Editing</title>
<style>body { margin: 0; font: 16px monospace; } #spacer { height: 3000px; width: 3000px; }
img { display: block; width: 40px; height: 30px; } #frame { padding: 10px; width: 60px; }</style></head>
<body><p id=para>Hello world</p>
<input id=field value="hello world"><textarea id=area>line</textarea>
<div id=editable contenteditable>edit here</div>
<img id=own src="/red.png"><img id=foreign src="https://other.test/red.png">
<div id=frame><span id=caption>caption</span></div>
<div id=spacer></div><p id=far>far away text</p><div style="height: 2000px"></div></body></html>`;

async function openPage() {
  const page = await harness.open({
    html: pageHTML,
    files: {
      '/red.png': { body: redPNG(5, 3), contentType: 'image/png' },
      'https://other.test/red.png': { body: redPNG(4, 4), contentType: 'image/png' },
    },
  });
  await page.page.waitForLoadState('load');
  await page.evaluate('page', `Promise.all([...document.images].map((image) => image.decode().catch(() => null)))`);
  // Every "input" event the fields and editable text see.
  await page.evaluate('page', `window.inputs = [];
    for (const id of ['field', 'area', 'editable']) document.getElementById(id).addEventListener('input',
      (event) => inputs.push({ id, type: event.constructor.name, inputType: event.inputType, data: event.data }));`);
  return page;
}

const state = (page, expression) => page.evaluate('page', expression);
const selectField = (id, start, end) =>
  `document.getElementById('${id}').focus(); document.getElementById('${id}').setSelectionRange(${start}, ${end});`;
const selectText = (id, start, end = start, focus = false) => `(() => {
  const element = document.getElementById('${id}');
  if (${focus}) element.focus(); else document.activeElement.blur();
  const node = element.firstChild; const range = document.createRange();
  range.setStart(node, ${start}); range.setEnd(node, ${end});
  getSelection().removeAllRanges(); getSelection().addRange(range); })()`;

test('inserted text replaces a field\'s selection with one input event, or goes through the editor', async () => {
  const page = await openPage();
  await state(page, selectField('field', 6, 11));
  const text = 'th"e\\re \u{1F600}';
  assert.equal(await page.run('page', script(['insert-text'], text)), true);
  assert.equal(await state(page, 'field.value'), `hello ${text}`);
  assert.deepEqual(await state(page, '[field.selectionStart, field.selectionEnd]'), [6 + text.length, 6 + text.length]);
  assert.deepEqual(await state(page, 'inputs'), [{ id: 'field', type: 'InputEvent', inputType: 'insertText', data: text }]);

  // A text area with a caret and a line break in the text.
  await state(page, selectField('area', 4, 4));
  assert.equal(await page.run('page', script(['insert-text'], '\nnext')), true);
  assert.equal(await state(page, 'area.value'), 'line\nnext');

  // Editable text takes it through the editor; text outside anything
  // editable is not changed and the answer says so.
  await state(page, selectText('editable', 0, 4, true));
  assert.equal(await page.run('page', script(['insert-text'], 'EDIT')), true);
  assert.equal(await state(page, 'editable.textContent'), 'EDIT here');
  await state(page, selectText('para', 0, 5));
  assert.equal(await page.run('page', script(['insert-text'], 'Bye')), false);
  assert.equal(await state(page, 'para.textContent'), 'Hello world');
  await page.close();
});

test('unselect collapses a field\'s or the document\'s selection to its start, and answers false without one', async () => {
  const page = await openPage();
  assert.equal(await page.run('page', script(['unselect'])), false);
  await state(page, selectField('field', 2, 7));
  assert.equal(await page.run('page', script(['unselect'])), true);
  assert.deepEqual(await state(page, '[field.selectionStart, field.selectionEnd]'), [2, 2]);
  await state(page, selectText('para', 3, 8));
  assert.equal(await page.run('page', script(['unselect'])), true);
  assert.deepEqual(await state(page, '[getSelection().isCollapsed, getSelection().anchorOffset]'), [true, 3]);
  await page.close();
});

test('the selection moves by character offsets, clamped to the text, for any number the method splices', async () => {
  const page = await openPage();
  await state(page, 'getSelection().removeAllRanges()');
  assert.equal(await page.run('page', script(['adjust-selection', '-1', '0'])), false);
  const cases = [
    // [start, end, delta start, delta end, selected text]
    [5, 5, '-1', '0', 'o'],
    [0, 5, '2', '-1', 'll'],
    [0, 0, '-5', '3', 'Hel'],
    [3, 4, '100', '0', ''],                      // the start passes the end: collapsed there
    [0, 0, '0', '1e308', null],                  // clamped to the whole text
    [6, 6, '-1e308', '1e999', null],             // infinite, too
    [2, 4, '0.5', '-0.5', 'l'],                  // fractions count as they fall
  ];
  const wholeText = await state(page, 'document.body.textContent');
  for (const [start, end, startDelta, endDelta, expected] of cases) {
    await state(page, selectText('para', start, end));
    assert.equal(await page.run('page', script(['adjust-selection', startDelta, endDelta])), true, `${startDelta} ${endDelta}`);
    const selected = await state(page, 'getSelection().getRangeAt(0).toString()');
    assert.equal(selected, expected === null ? wholeText : expected, `${startDelta} ${endDelta}`);
  }
  await page.close();
});

test('centring scrolls the selection to the middle vertically only; the scroll commands keep the horizontal place', async () => {
  const page = await openPage();
  await state(page, 'window.scrollTo(40, 0)');
  await state(page, selectText('far', 0, 3));
  assert.equal(await page.run('page', script(['center-selection'])), true);
  const [scrollX, middle] = await state(page,
    '[scrollX, (() => { const r = getSelection().getRangeAt(0).getBoundingClientRect(); return r.top + r.height / 2 - innerHeight / 2; })()]');
  assert.equal(scrollX, 40);
  assert.ok(Math.abs(middle) <= 1, `off the middle by ${middle}`);
  assert.equal(await page.run('page', script(['scroll-to-top'])), true);
  assert.deepEqual(await state(page, '[scrollX, scrollY]'), [40, 0]);
  assert.equal(await page.run('page', script(['scroll-to-bottom'])), true);
  assert.deepEqual(await state(page, '[scrollX, scrollY]'),
    [40, await state(page, 'document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight')]);
  // Near the top the place is raised to 0, not above it.
  await state(page, selectText('para', 0, 1));
  assert.equal(await page.run('page', script(['center-selection'])), true);
  assert.equal(await state(page, 'scrollY'), 0);
  // Without a selection, the focused element centres itself.
  await state(page, 'getSelection().removeAllRanges(); document.getElementById("field").focus({ preventScroll: true })');
  assert.equal(await page.run('page', script(['center-selection'])), true);
  await page.close();
});

test('the image under a point comes at its natural size; another origin\'s, or none, gives null', async () => {
  const page = await openPage();
  const centre = async (id) => state(page, `(() => { const r = document.getElementById('${id}').getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2]; })()`);
  const [x, y] = await centre('own');
  const dataURL = await page.run('page', script(['copy-image-at', String(x), String(y)]));
  assert.match(dataURL, /^data:image\/png;base64,/);
  assert.deepEqual(await state(page, `new Promise((resolve) => { const image = new Image();
    image.onload = () => resolve([image.naturalWidth, image.naturalHeight]); image.src = ${JSON.stringify(dataURL)}; })`), [5, 3]);
  for (const [id, what] of [['foreign', 'another origin'], ['caption', 'inside a container, no image'], ['para', 'text']]) {
    const [px, py] = await centre(id);
    assert.equal(await page.run('page', script(['copy-image-at', String(px), String(py)])), null, what);
  }
  assert.equal(await page.run('page', script(['copy-image-at', '1e308', '-2.5'])), null);
  // A point that is no number at all is the page's own error.
  await assert.rejects(page.run('page', script(['copy-image-at', '1e999', '0'])), /non-finite/);
  await page.close();
});

test('the definition script answers the selected text and its first range\'s rectangle', async () => {
  const page = await openPage();
  await state(page, 'getSelection().removeAllRanges()');
  assert.deepEqual(JSON.parse(await page.run('page', script(['selection-for-definition']))), { text: '', rect: null });
  await state(page, selectText('para', 6, 11));
  const answer = JSON.parse(await page.run('page', script(['selection-for-definition'])));
  const expected = await state(page, '(() => { const r = getSelection().getRangeAt(0).getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; })()');
  assert.deepEqual(answer, { text: 'world', rect: expected });
  await page.close();
});

// Records every key event the page sees, with the properties the script sets.
const recordKeys = `window.keys = []; for (const type of ['keydown', 'keyup', 'keypress'])
  document.addEventListener(type, (e) => keys.push({ type, key: e.key, code: e.code, keyCode: e.keyCode, which: e.which,
    charCode: e.charCode, shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey, repeat: e.repeat,
    location: e.location, target: e.target.id || e.target.nodeName }), true);`;

test('keys are described by their tables and dispatched on the focused element', async () => {
  const page = await openPage();
  await state(page, recordKeys);
  await state(page, selectField('field', 0, 0));
  const cases = [
    // [keyCode, modifiers, key, code, key code]
    ['a', ['Shift'], 'A', 'KeyA', 65],
    ['Z', [], 'z', 'KeyZ', 90],
    ['7', [], '7', 'Digit7', 55],
    ['2', ['shift'], '@', 'Digit2', 50],
    ['0', ['SHIFT'], ')', 'Digit0', 48],
    ['.', [], '.', 'Period', 190],
    ['Comma', ['shift'], '<', 'Comma', 188],
    ["'", ['shift'], '"', 'Quote', 222],
    ['\\', [], '\\', 'Backslash', 220],
    ['Backquote', ['shift'], '~', 'Backquote', 192],
    ['Tab', ['shift'], 'Tab', 'Tab', 9],
    ['Space', [], ' ', 'Space', 32],
    ['Return', [], 'Enter', 'Enter', 13],
    ['Esc', [], 'Escape', 'Escape', 27],
    ['Left', [], 'ArrowLeft', 'ArrowLeft', 37],
    ['Down', [], 'ArrowDown', 'ArrowDown', 40],
    ['Plus', ['shift'], '+', 'Equal', 187],
    ['tab', [], 'tab', 'tab', 0],                // not the named key
    ['é', [], 'é', 'é', 233],
    ['F13', [], 'F13', 'F13', 0],
    [5, [], '5', 'Digit5', 53],                  // other values become text
    [null, [], '', '', 0],
  ];
  for (const [keyCode, modifiers, key, code, number] of cases) {
    await state(page, 'keys.length = 0');
    assert.equal(await page.run('page', sendInput({ type: 'keyDown', keyCode, modifiers })), true);
    const [seen] = await state(page, 'keys');
    assert.deepEqual([seen.type, seen.key, seen.code, seen.keyCode, seen.which, seen.charCode, seen.target],
      ['keydown', key, code, number, number, 0, 'field'], JSON.stringify(keyCode));
  }

  // Modifier words, compared in lower case; "option" is none of them.
  await state(page, 'keys.length = 0');
  await page.run('page', sendInput({ type: 'rawKeyDown', keyCode: 'k', modifiers: ['CTRL', 'Cmd', 'alt', 'isAutoRepeat', 'right', 'left'] }));
  await page.run('page', sendInput({ type: 'keyUp', keyCode: 'k', modifiers: ['option', 'isKeypad', 'left', 'meta', 'control'] }));
  await page.run('page', sendInput({ type: 'keyUp', keyCode: 'k', modifiers: 'shift' }));
  const [down, up, plain] = await state(page, 'keys');
  assert.deepEqual([down.type, down.shift, down.ctrl, down.alt, down.meta, down.repeat, down.location],
    ['keydown', false, true, true, true, true, 1]);
  assert.deepEqual([up.type, up.ctrl, up.alt, up.meta, up.repeat, up.location], ['keyup', true, false, true, false, 3]);
  assert.deepEqual([plain.key, plain.shift, plain.location], ['k', false, 0]);

  // Types are exact; nothing is dispatched for any other.
  await state(page, 'keys.length = 0');
  for (const type of ['keydown', 'KeyDown', '', 'constructor', 'toString']) {
    assert.equal(await page.run('page', sendInput({ type, keyCode: 'a' })), false, type);
  }
  assert.equal(await page.run('page', sendInput({})), false);
  assert.deepEqual(await state(page, 'keys'), []);
  await page.close();
});

test('a typed character is inserted at the caret unless the page cancels its keypress', async () => {
  const page = await openPage();
  await state(page, recordKeys);
  await state(page, selectField('field', 5, 11));
  assert.equal(await page.run('page', sendInput({ type: 'char', keyCode: 'a', modifiers: ['shift'] })), true);
  assert.equal(await state(page, 'field.value'), 'helloA');
  const [press] = await state(page, 'keys');
  assert.deepEqual([press.type, press.key, press.charCode, press.keyCode], ['keypress', 'A', 65, 65]);
  assert.deepEqual(await state(page, 'inputs'), [{ id: 'field', type: 'InputEvent', inputType: 'insertText', data: 'A' }]);

  // Enter types a line feed in a text area; keys without text type nothing.
  await state(page, selectField('area', 4, 4));
  assert.equal(await page.run('page', sendInput({ type: 'char', keyCode: 'Enter' })), true);
  assert.equal(await page.run('page', sendInput({ type: 'char', keyCode: 'Escape' })), true);
  assert.equal(await state(page, 'area.value'), 'line\n');

  // A cancelled keypress inserts nothing, and the answer is still true.
  await state(page, `${selectField('field', 0, 0)} document.addEventListener('keypress', (e) => e.preventDefault(), { once: true });`);
  assert.equal(await page.run('page', sendInput({ type: 'char', keyCode: 'x' })), true);
  assert.equal(await state(page, 'field.value'), 'helloA');

  // Editable text takes the character through the editor.
  await state(page, selectText('editable', 0, 0, true));
  assert.equal(await page.run('page', sendInput({ type: 'char', keyCode: 'Q' })), true);
  assert.match(await state(page, 'editable.textContent'), /^q/);
  await page.close();
});

test('mouse and wheel events go to the element under the point with their fields or the defaults', async () => {
  const page = await openPage();
  await state(page, `window.mice = []; for (const type of ['mousedown', 'mouseup', 'mousemove', 'mouseenter', 'mouseleave', 'contextmenu', 'wheel'])
    document.addEventListener(type, (e) => mice.push({ type, target: e.target.id || e.target.nodeName, button: e.button, detail: e.detail,
      x: e.clientX, y: e.clientY, screenX: e.screenX, screenY: e.screenY, mx: e.movementX, bubbles: e.bubbles,
      deltaX: e.deltaX, deltaY: e.deltaY, shift: e.shiftKey, phase: e.eventPhase }), true);`);
  const [px, py] = await state(page, '(() => { const r = para.getBoundingClientRect(); return [Math.round(r.left + 5), Math.round(r.top + 5)]; })()');
  const send = (event) => page.run('page', sendInput(event));
  assert.equal(await send({ type: 'mouseDown', x: px, y: py, button: 'right', modifiers: ['shift'] }), true);
  assert.equal(await send({ type: 'mouseUp', x: px, y: py, button: 'middle', clickCount: 2, globalX: 500, globalY: 600 }), true);
  assert.equal(await send({ type: 'mouseMove', x: px, y: py, movementX: 3, button: 7 }), true);
  assert.equal(await send({ type: 'mouseEnter', x: px, y: py }), true);
  assert.equal(await send({ type: 'mouseLeave', x: px, y: py }), true);
  assert.equal(await send({ type: 'contextMenu', x: 'ten', y: 1e999 }), true);   // not numbers: 0, 0
  assert.equal(await send({ type: 'mouseWheel', x: px, y: py, wheelTicksY: 3, deltaY: '9', deltaX: 1.5 }), true);
  assert.equal(await send({ type: 'mouseDown', x: 1e308, y: -1e308 }), true);    // nothing there: the focused element's chain
  const events = await state(page, 'mice');
  const pick = (e) => [e.type, e.target, e.button, e.detail, e.x, e.y, e.screenX, e.screenY, e.bubbles];
  assert.deepEqual(pick(events[0]), ['mousedown', 'para', 2, 1, px, py, px, py, true]);
  assert.equal(events[0].shift, true);
  assert.deepEqual(pick(events[1]), ['mouseup', 'para', 1, 2, px, py, 500, 600, true]);
  assert.deepEqual([events[2].type, events[2].button, events[2].mx], ['mousemove', 0, 3]);
  assert.deepEqual([events[3].type, events[3].bubbles, events[4].type, events[4].bubbles], ['mouseenter', false, 'mouseleave', false]);
  assert.deepEqual([events[5].type, events[5].x, events[5].y], ['contextmenu', 0, 0]);
  assert.deepEqual([events[6].type, events[6].deltaX, events[6].deltaY, events[6].target], ['wheel', 1.5, 3, 'para']);
  assert.deepEqual([events[7].type, events[7].target], ['mousedown', 'BODY']);
  await page.close();
});

test('a page that breaks the event constructors makes the script throw', async () => {
  const page = await openPage();
  await state(page, 'window.KeyboardEvent = function () { throw new Error("no keyboard here"); }');
  await assert.rejects(page.run('page', sendInput({ type: 'keyDown', keyCode: 'a' })), /no keyboard here/);
  await page.close();
});
