// The observers of the pointer and the keyboard in Chromium: the hovered or
// focused link, the cursor, context menus and download links.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { OBSERVERS, observer, bodies, settledBodies, hiddenHandler } from './observers-support.mjs';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A 1x1 PNG.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function center(page, selector) {
  return page.evaluate('page', `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
}

test('the target URL follows the link under the pointer and the focus, posting each change once', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><style>a, div { display: block; width: 200px; height: 20px }</style>' +
      '<a id="link" href="/docs/page.html">docs <b id="bold">bold</b></a><div id="plain">plain</div>' +
      '<svg width="100" height="20"><a href="/svg-link"><text id="svgText" x="0" y="15">svg</text></a></svg>' +
      '<map name="m"><area id="area" shape="rect" coords="0,0,5,5" href="https://other.test/area"></map>' +
      '<a id="focusLink" href="#f">focus</a><input id="field">',
    handlers: { page: ['tovel-target-url'] },
    scripts: observer('target-url-observer'),
  });
  const [x, y] = await center(page, '#bold');
  await page.page.mouse.move(x, y);
  const expected = ['https://app.test/docs/page.html'];
  assert.deepEqual(await settledBodies(page, 'tovel-target-url', 1), expected.map((url) => ({ url })));
  const over = (selector, type = 'mouseover', init = '{}') =>
    `document.querySelector(${JSON.stringify(selector)}).dispatchEvent(new MouseEvent(${JSON.stringify(type)}, Object.assign({ bubbles: true }, ${init})))`;
  const steps = [
    [over('#bold', 'mousemove'), null],
    [over('#link', 'mouseout', '{ relatedTarget: document.getElementById("plain") }'), ''],
    [over('#plain'), null],
    ['document.getElementById("link").firstChild.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))', 'https://app.test/docs/page.html'],
    [over('#svgText'), 'https://app.test/svg-link'],
    [over('#area'), 'https://other.test/area'],
    [over('#area', 'mouseout'), ''],
    ['document.getElementById("focusLink").focus()', 'https://app.test/index.html#f'],
    ['document.getElementById("field").focus()', ''],
    ['document.getElementById("focusLink").focus()', 'https://app.test/index.html#f'],
    ['document.getElementById("field").dispatchEvent(new FocusEvent("blur"))', null],
    ['window.dispatchEvent(new Event("blur"))', ''],
  ];
  for (const [step, url] of steps) {
    await page.evaluate('page', `${step}; true`);
    if (url !== null) expected.push(url);
    assert.deepEqual(await settledBodies(page, 'tovel-target-url', expected.length, { quiet: 30 }), expected.map((u) => ({ url: u })), step);
  }
  await page.close();
});

test('pointer observers look their handler up before every post and post again what failed', async () => {
  const cases = [
    {
      observer: 'target-url-observer',
      trigger: 'document.getElementById("link").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))',
      body: { url: 'https://app.test/x' },
    },
    {
      observer: 'cursor-observer',
      trigger: 'document.getElementById("link").dispatchEvent(new MouseEvent("mousemove", { bubbles: true }))',
      body: { type: 'hand' },
    },
    {
      observer: 'download-link-observer',
      trigger: 'document.getElementById("link").click()',
      body: { url: 'https://app.test/x', suggestedFilename: 'x.txt' },
    },
    {
      observer: 'context-menu-observer',
      trigger: 'document.getElementById("link").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, detail: 1 }))',
      body: { linkURL: 'https://app.test/x' },
    },
  ];
  for (const c of cases) {
    const { handler } = OBSERVERS[c.observer];
    const page = await harness.open({
      html: '<!doctype html><a id="link" href="/x" download="x.txt" style="cursor: pointer">x</a><script>addEventListener("click", (e) => { e.preventDefault(); window.clicks = (window.clicks || 0) + 1; });</script>',
      handlers: { page: [handler] },
      scripts: [hiddenHandler(handler), ...observer(c.observer)],
    });
    await page.evaluate('page', `${c.trigger}; true`);
    await sleep(30);
    assert.deepEqual(await page.posted('page'), [], c.observer);
    await page.evaluate('page', `window.__restoreHandler(${JSON.stringify(handler)})`);
    await page.setThrowing('page', handler, true);
    await page.evaluate('page', `${c.trigger}; true`);
    await page.setThrowing('page', handler, false);
    await page.evaluate('page', `${c.trigger}; true`);
    const [posted] = await settledBodies(page, handler, 1, { quiet: 50 });
    for (const [key, value] of Object.entries(c.body)) assert.deepEqual(posted[key], value, `${c.observer} ${key}`);
    assert.equal((await page.failed('page')).length, 1, c.observer);
    if (c.observer === 'download-link-observer') assert.equal(await page.evaluate('page', 'window.clicks'), 3);
    await page.close();
  }
});

test('the cursor type is the native name of the computed cursor, posted when it changes', async () => {
  const cursors = [
    ['pointer', 'hand'],
    ['url(x.png), pointer', 'hand'],
    ['url("data:image/png;base64,AA,BB") 2 2, move', 'move'],
    ['url(x.png) 2 2, auto', 'default'],
    ['auto', 'default'],
    ['all-scroll', 'move'],
    ['no-drop', 'nodrop'],
    ['text', 'text'],
    ['nesw-resize', 'nesw-resize'],
    ['zoom-in', 'zoom-in'],
    ['-webkit-grab', 'grab'],
    ['grab', 'grab'],
    ['not-allowed', 'not-allowed'],
    ['default', 'default'],
  ];
  const page = await harness.open({
    html:
      '<!doctype html><style>body { margin: 0 } div { height: 10px }</style>' +
      cursors.map(([cursor], i) => `<div id="c${i}" style='cursor: ${cursor}'>${i}</div>`).join('') +
      '<p id="text" style="cursor: text">some text</p>',
    handlers: { page: ['tovel-cursor-changed'] },
    scripts: observer('cursor-observer'),
  });
  const expected = [];
  for (const [index, [cursor, type]] of cursors.entries()) {
    await page.page.mouse.move(20, index * 10 + 5);
    // The same type as the last one posts nothing.
    if (type !== expected.at(-1)?.type) expected.push({ type });
    assert.deepEqual(await settledBodies(page, 'tovel-cursor-changed', expected.length, { quiet: 30 }), expected, cursor);
  }
  // A text node reads its element's cursor; leaving the window posts nothing.
  await page.evaluate('page', 'document.getElementById("text").firstChild.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })); true');
  expected.push({ type: 'text' });
  await page.evaluate('page', 'document.body.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: null })); true');
  assert.deepEqual(await settledBodies(page, 'tovel-cursor-changed', expected.length, { quiet: 50 }), expected);
  await page.close();
});

const MEDIA_FLAGS_OFF = {
  inError: false, isPaused: false, isMuted: false, isLooping: false, isControlsVisible: false, hasAudio: false, canToggleControls: false,
  canLoop: false, canPrint: false, canSave: false, canShowPictureInPicture: false, isShowingPictureInPicture: false, canRotate: false,
};

test('a context menu on an image link posts every parameter', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><meta charset="utf-8"><style>body { margin: 0 }</style>' +
      '<a href="/files/report%20v2.pdf" title="Tip"><img id="img" src="/images/pic%201.png" alt="Alt text" width="40" height="40"></a>',
    files: { '/images/pic%201.png': { body: PIXEL, contentType: 'image/png' } },
    handlers: { page: ['tovel-context-menu'] },
    scripts: observer('context-menu-observer'),
  });
  await page.page.waitForLoadState('load');
  await page.evaluate('page', 'document.getElementById("img").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, detail: 1, clientX: 21.5, clientY: 10.9 })); true');
  const [body] = await settledBodies(page, 'tovel-context-menu', 1);
  assert.deepEqual(body, {
    x: 21,
    y: 10,
    linkURL: 'https://app.test/files/report%20v2.pdf',
    linkText: '',
    pageURL: 'https://app.test/index.html',
    frameURL: 'https://app.test/index.html',
    srcURL: 'https://app.test/images/pic%201.png',
    mediaType: 'image',
    hasImageContents: true,
    isEditable: false,
    selectionText: '',
    titleText: 'Tip',
    altText: 'Alt text',
    suggestedFilename: 'pic 1.png',
    selectionRect: { x: 0, y: 0, width: 0, height: 0 },
    selectionStartOffset: 0,
    referrerPolicy: { url: '', policy: 'default' },
    misspelledWord: '',
    dictionarySuggestions: [],
    frameCharset: 'UTF-8',
    formControlType: 'none',
    spellcheckEnabled: false,
    menuSourceType: 'mouse',
    mediaFlags: { ...MEDIA_FLAGS_OFF, canSave: true },
    editFlags: { canUndo: false, canRedo: false, canCut: false, canCopy: false, canPaste: false, canDelete: false, canEditRichly: false, canSelectAll: true },
  });
  await page.close();
});

test('context menus describe form controls, editing, selections, media and links', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><meta charset="utf-8">' +
      '<input id="tel" type="tel"><input id="plainInput"><input id="email" type="EMAIL"><input id="disabled" disabled><input id="nospell" spellcheck="false">' +
      '<textarea id="area"></textarea><textarea id="readonly" readonly></textarea>' +
      '<select id="one"><option>a</option></select><select id="list" size="3"><option>a</option></select><select id="multi" multiple><option>a</option></select>' +
      '<button id="submit">s</button><button id="reset" type="reset">r</button><button id="button" type="button">b</button>' +
      '<fieldset><legend id="legend">l</legend></fieldset><output id="output">o</output>' +
      '<div id="editable" contenteditable="true"><b id="inEditable">rich</b></div><div id="locked" contenteditable="false">locked</div>' +
      '<p id="para">hello world</p><a id="named" href="/x/y.bin" download=" name.txt ">  Click\n   here </a><a id="unnamed" href="/files/report%20v2.pdf">r</a>' +
      '<video id="video" src="/media/clip.webm" controls loop muted disablepictureinpicture></video><audio id="audio" src="/media/a%20b.wav"></audio><canvas id="canvas"></canvas>',
    handlers: { page: ['tovel-context-menu'] },
    scripts: observer('context-menu-observer'),
  });
  await page.page.waitForLoadState('load');
  // Opens a menu on an element; a coordinate given as text replaces the event's.
  const open = async (selector, { detail = 1, clientX = 3.7, clientY = 9.2, before = '' } = {}) => {
    const count = (await bodies(page, 'tovel-context-menu')).length;
    await page.evaluate('page', `(() => { ${before};
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, detail: ${detail}, clientX: ${Number(clientX) || 0}, clientY: ${Number(clientY) || 0} });
      if (${typeof clientY === 'string'}) Object.defineProperty(event, "clientY", { value: ${clientY} });
      document.querySelector(${JSON.stringify(selector)}).dispatchEvent(event); return true; })()`);
    return (await settledBodies(page, 'tovel-context-menu', count + 1, { quiet: 0 })).at(-1);
  };
  const controls = [
    ['#tel', 'input-telephone', true],
    ['#plainInput', 'input-text', true],
    ['#email', 'input-email', true],
    ['#disabled', 'input-text', false],
    ['#area', 'text-area', true],
    ['#readonly', 'text-area', false],
    ['#one', 'select-one', true],
    ['#list', 'select-list', true],
    ['#multi', 'select-multiple', true],
    ['#submit', 'submit-button', false],
    ['#reset', 'reset-button', false],
    ['#button', 'button-button', false],
    ['#legend', 'field-set', false],
    ['#output', 'output', false],
    ['#inEditable', 'none', true],
    ['#locked', 'none', false],
    ['#para', 'none', false],
  ];
  for (const [selector, formControlType, isEditable] of controls) {
    const body = await open(selector);
    assert.deepEqual(
      [body.formControlType, body.isEditable, body.editFlags.canPaste, body.editFlags.canDelete, body.editFlags.canEditRichly],
      [formControlType, isEditable, isEditable, isEditable, isEditable],
      selector,
    );
  }

  const keyboard = await open('#tel', { detail: 0, clientY: 'NaN' });
  assert.deepEqual([keyboard.menuSourceType, keyboard.x, keyboard.y, keyboard.spellcheckEnabled], ['keyboard', 3, 0, true]);
  assert.equal((await open('#nospell')).spellcheckEnabled, false);
  assert.equal((await open('#inEditable')).spellcheckEnabled, true);
  assert.equal((await open('#tel', { before: 'window.__tovelSpellcheckEnabled = false' })).spellcheckEnabled, false);

  const selected = await open('#para', {
    before: 'window.__tovelSpellcheckEnabled = true; const r = document.createRange(); r.setStart(document.getElementById("para").firstChild, 6); r.setEnd(document.getElementById("para").firstChild, 11); getSelection().removeAllRanges(); getSelection().addRange(r)',
  });
  const paraRect = await page.evaluate('page', 'getSelection().getRangeAt(0).getBoundingClientRect().toJSON()');
  assert.deepEqual([selected.selectionText, selected.selectionStartOffset, selected.editFlags.canCopy], ['world', 6, true]);
  assert.deepEqual(selected.selectionRect, {
    x: Math.trunc(paraRect.x), y: Math.trunc(paraRect.y), width: Math.trunc(paraRect.width), height: Math.trunc(paraRect.height),
  });
  const cleared = await open('#para', { before: 'getSelection().removeAllRanges()' });
  assert.deepEqual([cleared.selectionText, cleared.selectionRect, cleared.selectionStartOffset], ['', { x: 0, y: 0, width: 0, height: 0 }, 0]);

  const named = await open('#named');
  assert.deepEqual([named.linkURL, named.linkText, named.suggestedFilename, named.mediaType], ['https://app.test/x/y.bin', 'Click here', 'name.txt', 'none']);
  assert.equal((await open('#unnamed')).suggestedFilename, 'report v2.pdf');

  const video = await open('#video');
  assert.deepEqual([video.mediaType, video.srcURL, video.suggestedFilename], ['video', 'https://app.test/media/clip.webm', 'clip.webm']);
  assert.deepEqual(video.mediaFlags, {
    ...MEDIA_FLAGS_OFF, isPaused: true, isMuted: true, isLooping: true, isControlsVisible: true, canToggleControls: true, canLoop: true, canSave: true,
    inError: video.mediaFlags.inError,
  });
  const audio = await open('#audio');
  assert.deepEqual([audio.mediaType, audio.suggestedFilename, audio.mediaFlags.hasAudio, audio.mediaFlags.isControlsVisible], ['audio', 'a b.wav', true, false]);
  const canvas = await open('#canvas');
  assert.deepEqual([canvas.mediaType, canvas.srcURL, canvas.mediaFlags.canSave, canvas.hasImageContents], ['canvas', '', false, false]);
  await page.close();
});

test('context menus in sub-frames post from their own frame', async () => {
  const page = await harness.open({
    html: '<!doctype html><iframe name="child" src="/child.html"></iframe>',
    files: { '/child.html': { body: '<!doctype html><p id="p">child</p><script>addEventListener("contextmenu", () => { window.pageSaw = true; });</script>' } },
    handlers: { page: ['tovel-context-menu'] },
    scripts: observer('context-menu-observer'),
  });
  await page.page.waitForLoadState('load');
  const child = (await page.frameIds()).find((frame) => frame.name === 'child').id;
  await page.evaluate('page', 'document.getElementById("p").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, detail: 1 })); true', child);
  const [body] = await settledBodies(page, 'tovel-context-menu', 1, { frameId: child });
  assert.deepEqual([body.pageURL, body.frameURL], ['https://app.test/child.html', 'https://app.test/child.html']);
  assert.equal(await page.evaluate('page', 'window.pageSaw', child), true);
  assert.deepEqual(await bodies(page, 'tovel-context-menu'), []);
  await page.close();
});

test('a click in a download link posts its URL and trimmed file name', async () => {
  const page = await harness.open({
    html:
      '<!doctype html><a id="named" href="/files/a.zip" download=" Report.zip "><span id="inner">get</span></a>' +
      '<a id="empty" href="/files/b.zip" download="">b</a><a id="blank" href="/files/c.zip" download="  ">c</a>' +
      '<a id="plain" href="/files/d.zip">d</a><a id="nohref" href="" download="e.zip">e</a><a id="absent" download="f.zip">f</a>' +
      '<map name="m"><area id="area" shape="rect" coords="0,0,5,5" href="https://other.test/g.bin" download="g.bin"></map>' +
      '<script>document.addEventListener("click", (e) => e.preventDefault());</script>',
    handlers: { page: ['tovel-download-action'] },
    scripts: observer('download-link-observer'),
  });
  const clicks = [
    ['#named', { url: 'https://app.test/files/a.zip', suggestedFilename: 'Report.zip' }],
    ['#inner', { url: 'https://app.test/files/a.zip', suggestedFilename: 'Report.zip' }],
    ['#empty', null],
    ['#blank', null],
    ['#plain', null],
    ['#nohref', null],
    ['#absent', null],
    ['#area', { url: 'https://other.test/g.bin', suggestedFilename: 'g.bin' }],
  ];
  const expected = [];
  for (const [selector, body] of clicks) {
    await page.evaluate('page', `document.querySelector(${JSON.stringify(selector)}).click(); true`);
    if (body) expected.push(body);
    assert.deepEqual(await settledBodies(page, 'tovel-download-action', expected.length, { quiet: 30 }), expected, selector);
  }
  await page.close();
});
