// The selected text and the viewport rectangle of the selection's first
// range (null without one), as JSON text.
(() => {
  const selection = window.getSelection?.();
  const text = String(selection || '');
  let rect = null;
  if (selection && selection.rangeCount > 0) {
    const box = selection.getRangeAt(0).getBoundingClientRect();
    rect = { x: box.left, y: box.top, width: box.width, height: box.height };
  }
  return JSON.stringify({ text, rect });
})()
