// Links the SDK's component style sheet when the app has the SDK
// (window.__TOVEL_SDK_AVAILABLE__ is true): a stylesheet link with the id
// "tovel-sdk-stylesheet" as the first child of the head, or of the root
// element when there is no head yet. Nothing happens when an element with that
// id exists already.
(function () {
  'use strict';
  try {
    if (window.__TOVEL_SDK_AVAILABLE__ !== true) return;
    if (document.getElementById('tovel-sdk-stylesheet')) return;
    const parent = document.head || document.documentElement;
    if (!parent) return;
    const link = document.createElement('link');
    link.id = 'tovel-sdk-stylesheet';
    link.rel = 'stylesheet';
    link.href = 'tovel-core://components.css';
    if (parent.firstChild) parent.insertBefore(link, parent.firstChild);
    else parent.appendChild(link);
  } catch (_) {
    // Without the link the page still works, unstyled.
  }
})();
