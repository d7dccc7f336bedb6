// Feeds one input event to the page: a keyboard event on the focused
// element, or a mouse or wheel event on the element under the point, made
// from the description `inputEvent` (every field optional; a number counts
// only when it is a finite number). A typed character ("char") that the
// page lets through is also inserted at the caret. Runs as the body of an
// asynchronous function with the argument `inputEvent`; answers whether the
// type named an event.
const input = inputEvent !== null && typeof inputEvent === 'object' ? inputEvent : {};
const type = String(input.type || '');
const modifiers = new Set(Array.isArray(input.modifiers)
  ? input.modifiers.map((modifier) => String(modifier).toLowerCase())
  : []);
const number = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const flags = {
  shiftKey: modifiers.has('shift'),
  ctrlKey: modifiers.has('control') || modifiers.has('ctrl'),
  altKey: modifiers.has('alt'),
  metaKey: modifiers.has('meta') || modifiers.has('command') || modifiers.has('cmd'),
};
const keyboardTarget = () => document.activeElement || document.body || document.documentElement || document;

const keyboardTypes = new Map([['rawKeyDown', 'keydown'], ['keyDown', 'keydown'], ['keyUp', 'keyup'], ['char', 'keypress']]);
const mouseTypes = new Map([
  ['mouseDown', 'mousedown'], ['mouseUp', 'mouseup'], ['mouseMove', 'mousemove'],
  ['mouseEnter', 'mouseenter'], ['mouseLeave', 'mouseleave'], ['contextMenu', 'contextmenu'],
]);

const shiftedDigits = { 1: '!', 2: '@', 3: '#', 4: '$', 5: '%', 6: '^', 7: '&', 8: '*', 9: '(', 0: ')' };
// [character, name, plain, shifted, code, key code]
const punctuation = [
  ['.', 'Period', '.', '>', 'Period', 190],
  [',', 'Comma', ',', '<', 'Comma', 188],
  ['-', 'Minus', '-', '_', 'Minus', 189],
  ['=', 'Equal', '=', '+', 'Equal', 187],
  ['/', 'Slash', '/', '?', 'Slash', 191],
  [';', 'Semicolon', ';', ':', 'Semicolon', 186],
  ["'", 'Quote', "'", '"', 'Quote', 222],
  ['[', 'BracketLeft', '[', '{', 'BracketLeft', 219],
  [']', 'BracketRight', ']', '}', 'BracketRight', 221],
  ['\\', 'Backslash', '\\', '|', 'Backslash', 220],
  ['`', 'Backquote', '`', '~', 'Backquote', 192],
];
// [names, key, code, key code, text]
const namedKeys = [
  [['Tab'], 'Tab', 'Tab', 9, '\t'],
  [['Space'], ' ', 'Space', 32, ' '],
  [['Enter', 'Return'], 'Enter', 'Enter', 13, '\n'],
  [['Escape', 'Esc'], 'Escape', 'Escape', 27, ''],
  [['Backspace'], 'Backspace', 'Backspace', 8, ''],
  [['Delete'], 'Delete', 'Delete', 46, ''],
  [['ArrowLeft', 'Left'], 'ArrowLeft', 'ArrowLeft', 37, ''],
  [['ArrowUp', 'Up'], 'ArrowUp', 'ArrowUp', 38, ''],
  [['ArrowRight', 'Right'], 'ArrowRight', 'ArrowRight', 39, ''],
  [['ArrowDown', 'Down'], 'ArrowDown', 'ArrowDown', 40, ''],
  [['Plus'], '+', 'Equal', 187, '+'],
];

const describeKey = (name, shift) => {
  if (/^[A-Za-z]$/.test(name)) {
    const upper = name.toUpperCase();
    const key = shift ? upper : name.toLowerCase();
    return { key, code: `Key${upper}`, keyCode: upper.charCodeAt(0), text: key };
  }
  if (/^[0-9]$/.test(name)) {
    const key = shift ? shiftedDigits[name] : name;
    return { key, code: `Digit${name}`, keyCode: name.charCodeAt(0), text: key };
  }
  for (const [character, keyName, plain, shifted, code, keyCode] of punctuation) {
    if (name === character || name === keyName) {
      const key = shift ? shifted : plain;
      return { key, code, keyCode, text: key };
    }
  }
  for (const [names, key, code, keyCode, text] of namedKeys) {
    if (names.includes(name)) return { key, code, keyCode, text };
  }
  return name.length === 1
    ? { key: name, code: name, keyCode: name.charCodeAt(0), text: name }
    : { key: name, code: name, keyCode: 0, text: '' };
};

const insertText = (target, text) => {
  if (text === '') return;
  if ((target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) &&
      typeof target.setRangeText === 'function') {
    const start = target.selectionStart ?? target.value.length;
    const end = target.selectionEnd ?? start;
    target.setRangeText(text, start, end, 'end');
    const event = typeof InputEvent === 'function'
      ? new InputEvent('input', { inputType: 'insertText', data: text, bubbles: true, composed: true })
      : new Event('input', { bubbles: true, composed: true });
    target.dispatchEvent(event);
    return;
  }
  if (document.queryCommandSupported?.('insertText') === true) document.execCommand('insertText', false, text);
};

if (keyboardTypes.has(type)) {
  const description = describeKey(input.keyCode == null ? '' : String(input.keyCode), flags.shiftKey);
  const location = modifiers.has('iskeypad') ? 3 : modifiers.has('left') ? 1 : modifiers.has('right') ? 2 : 0;
  const event = new KeyboardEvent(keyboardTypes.get(type), {
    key: description.key,
    code: description.code,
    bubbles: true,
    cancelable: true,
    composed: true,
    ...flags,
    repeat: modifiers.has('isautorepeat'),
    location,
  });
  const charCode = type === 'char' && description.text !== '' ? description.text.charCodeAt(0) : 0;
  for (const [name, value] of [['keyCode', description.keyCode], ['which', description.keyCode], ['charCode', charCode]]) {
    try {
      Object.defineProperty(event, name, { configurable: true, get: () => value });
    } catch (error) {
      // The page froze the event's prototype: the event goes without it.
    }
  }
  const target = keyboardTarget();
  const dispatched = target.dispatchEvent(event);
  if (type === 'char' && dispatched) insertText(target, description.text);
  return true;
}

const x = number(input.x, 0);
const y = number(input.y, 0);
const pointTarget = () => document.elementFromPoint(x, y) || keyboardTarget();
const position = {
  clientX: x,
  clientY: y,
  screenX: number(input.globalX, x),
  screenY: number(input.globalY, y),
  movementX: number(input.movementX, 0),
  movementY: number(input.movementY, 0),
};

if (type === 'mouseWheel') {
  const event = new WheelEvent('wheel', {
    ...position,
    deltaX: number(input.deltaX, number(input.wheelTicksX, 0)),
    deltaY: number(input.deltaY, number(input.wheelTicksY, 0)),
    bubbles: true,
    cancelable: true,
    composed: true,
    ...flags,
  });
  pointTarget().dispatchEvent(event);
  return true;
}

if (mouseTypes.has(type)) {
  const domType = mouseTypes.get(type);
  const event = new MouseEvent(domType, {
    ...position,
    button: input.button === 'middle' ? 1 : input.button === 'right' ? 2 : 0,
    detail: number(input.clickCount, 1),
    bubbles: domType !== 'mouseenter' && domType !== 'mouseleave',
    cancelable: true,
    composed: true,
    ...flags,
  });
  pointTarget().dispatchEvent(event);
  return true;
}

return false;
