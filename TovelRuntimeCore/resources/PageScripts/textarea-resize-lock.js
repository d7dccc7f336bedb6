// Keeps text areas from being resized by the user: a style element with the id
// "tovel-textarea-resize-style" appended to the head, or to the root element
// when there is no head yet, unless the document has that element already.
(function () {
  'use strict';
  try {
    if (document.getElementById('tovel-textarea-resize-style')) return;
    const parent = document.head || document.documentElement;
    if (!parent) return;
    const style = document.createElement('style');
    style.id = 'tovel-textarea-resize-style';
    style.textContent = 'textarea { resize: none !important; }';
    parent.appendChild(style);
  } catch (_) {
    // Text areas stay resizable.
  }
})();
