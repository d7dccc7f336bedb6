// Brings the selection to the middle of the viewport, vertically only:
// without a selection, the focused element scrolls itself into the middle.
// Answers whether it scrolled.
(() => {
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0) {
    const rect = selection.getRangeAt(0).getBoundingClientRect();
    const top = window.scrollY + rect.top - (window.innerHeight / 2) + (rect.height / 2);
    window.scrollTo(window.scrollX, top < 0 ? 0 : top);
    return true;
  }
  const active = document.activeElement;
  if (active && typeof active.scrollIntoView === 'function') {
    active.scrollIntoView({ block: 'center', inline: 'nearest' });
    return true;
  }
  return false;
})()
