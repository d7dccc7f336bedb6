// Types a text at the caret: in the focused text field it replaces the
// field's selection and tells the page with one "input" event; elsewhere
// the editor inserts it, or, where the document has no editor command, it
// replaces the document's selection. Answers whether the text went in.
(() => {
  const text = __tovelTextLiteral__;
  const active = document.activeElement;
  if ((active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) &&
      typeof active.setRangeText === 'function') {
    const start = active.selectionStart ?? active.value.length;
    const end = active.selectionEnd ?? start;
    active.setRangeText(text, start, end, 'end');
    const event = typeof InputEvent === 'function'
      ? new InputEvent('input', { inputType: 'insertText', data: text, bubbles: true, composed: true })
      : new Event('input', { bubbles: true, composed: true });
    active.dispatchEvent(event);
    return true;
  }
  if (document.queryCommandSupported?.('insertText') === true) {
    return document.execCommand('insertText', false, text);
  }
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0) {
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.setEndAfter(node);
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }
  return false;
})()
