// Moves the ends of the document's selection by character offsets (UTF-16
// units of the body's text), each end kept within the text; a start moved
// past the end collapses the selection there. Answers whether there was a
// selection to move.
(() => {
  const startDelta = __tovelStartDelta__;
  const endDelta = __tovelEndDelta__;
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return false;
  const root = document.body || document.documentElement;
  if (!root) return false;
  const whole = document.createRange();
  whole.selectNodeContents(root);
  const totalLength = whole.toString().length;
  const clamp = (offset) => Math.min(Math.max(offset, 0), totalLength);
  const offsetOf = (container, offset) => {
    const range = document.createRange();
    range.setStart(root, 0);
    try {
      range.setEnd(container, offset);
    } catch (error) {
      return 0;
    }
    return range.toString().length;
  };
  const boundaryOf = (offset) => {
    let rest = clamp(offset);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (rest <= node.length) return [node, rest];
      rest -= node.length;
    }
    return [root, root.childNodes.length];
  };
  const current = selection.getRangeAt(0);
  const newStart = clamp(offsetOf(current.startContainer, current.startOffset) + startDelta);
  let newEnd = clamp(offsetOf(current.endContainer, current.endOffset) + endDelta);
  if (newStart > newEnd) newEnd = newStart;
  const range = document.createRange();
  range.setStart(...boundaryOf(newStart));
  range.setEnd(...boundaryOf(newEnd));
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
})()
