// Marks the document's root element with the platform's feature level, for
// the app's style sheets: "is-macos" always, "is-tahoe-plus" from major
// version 26 on and "is-macos-27-plus" from 27 on. The native side calls this
// function with the major version as a number. A document without a root
// element is left alone.
(function (majorVersion) {
  'use strict';
  try {
    const root = document.documentElement;
    if (!root) return;
    const classes = ['is-macos'];
    if (majorVersion >= 26) classes.push('is-tahoe-plus');
    if (majorVersion >= 27) classes.push('is-macos-27-plus');
    root.classList.add(...classes);
  } catch (_) {
    // The page keeps its root element as it is.
  }
})
