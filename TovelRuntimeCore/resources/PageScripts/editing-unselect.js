// Collapses the selection to its start: the focused text field's own, else
// the document's. Answers whether there was one.
(() => {
  const active = document.activeElement;
  if ((active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) &&
      typeof active.setSelectionRange === 'function') {
    const caret = active.selectionStart ?? active.value.length;
    active.setSelectionRange(caret, caret);
    return true;
  }
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0) {
    selection.collapseToStart();
    return true;
  }
  return false;
})()
