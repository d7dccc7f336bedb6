// Resolves the SDK's bare module specifiers to the SDK scheme when the app has
// the SDK (window.__TOVEL_SDK_AVAILABLE__ is true): an import map as the first
// child of the head, or of the root element when there is no head yet, so it
// precedes every module script of the page. The map goes in once per document
// (window.__tovelSDKImportMapInstalled); its insertion is logged to the page
// console and to the "logger" handler.
(function () {
  'use strict';
  try {
    if (window.__TOVEL_SDK_AVAILABLE__ !== true) return;
    if (window.__tovelSDKImportMapInstalled) return;
    const parent = document.head || document.documentElement;
    if (!parent) return;
    const imports = {
      '@tovel/core/components': 'tovel-core://components.js',
      '@tovel/core/hooks': 'tovel-core://hooks.js',
      '@tovel/core/utils': 'tovel-core://utils.js',
      '@tovel/core/ipc': 'tovel-core://ipc.js',
      '@tovel/core/preload': 'tovel-core://preload.js',
      react: 'tovel-core://vendor/react.js',
      'react/jsx-runtime': 'tovel-core://vendor/react-jsx-runtime.js',
      'react/compiler-runtime': 'tovel-core://vendor/react-compiler-runtime.js',
      'react-dom': 'tovel-core://vendor/react-dom.js',
      'react-dom/client': 'tovel-core://vendor/react-dom-client.js',
      '@tanstack/react-query': 'tovel-core://vendor/tanstack-react-query.js',
      sonner: 'tovel-core://vendor/sonner.js',
    };
    const script = document.createElement('script');
    script.type = 'importmap';
    script.textContent = JSON.stringify({ imports });
    if (parent.firstChild) parent.insertBefore(script, parent.firstChild);
    else parent.appendChild(script);
    window.__tovelSDKImportMapInstalled = true;
  } catch (_) {
    // Without the map the app's bare specifiers stay unresolved, as in a browser.
    return;
  }

  const notice = '[TovelSDK] Import map injected for externalized SDK resolution';
  try {
    console.log(notice);
  } catch (_) {
    // A console that throws does not keep the notice from the runtime's log.
  }
  try {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.logger) handlers.logger.postMessage({ level: 'debug', message: notice });
  } catch (_) {
    // Nowhere to log to.
  }
})();
