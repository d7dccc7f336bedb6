// The placeholder of the app's API in sub-frames, which never receive the
// real one unless they share the top document's origin. The native side
// calls this function with the API key and whether same-origin sub-frames
// get the real API (then they are left alone here).
//
// The key becomes a read-only property of the window whose value throws on
// use: calling or constructing it, or reading any member, throws an error
// that explains where the API lives. Symbol keys and `then`, `catch`,
// `finally` and `toJSON` read as undefined, so awaiting or serialising the
// placeholder does not throw. A key the frame already has is left as it is.
(function (apiKey, sameOriginFramesHaveAPI) {
  'use strict';
  try {
    if (window.self === window.top) return;
    if (sameOriginFramesHaveAPI) {
      let topReachable = false;
      try {
        void window.top.location.href;
        topReachable = true;
      } catch (_) {
        topReachable = false;
      }
      if (topReachable) return;
    }
    const key = String(apiKey);
    if (Object.getOwnPropertyDescriptor(window, key) !== undefined) return;

    const message =
      '[Tovel] window.' + key + ' is not available inside iframes (child frames). ' +
      'Tovel IPC and native APIs are only available in the top-level document. ' +
      'Use a separate window, or perform IPC in the parent document and communicate ' +
      'with the iframe via postMessage.';
    const passive = ['then', 'catch', 'finally', 'toJSON'];
    const placeholder = new Proxy(function () {}, {
      get(_, property) {
        if (typeof property === 'symbol' || passive.includes(property)) return undefined;
        throw new Error(message);
      },
      apply() {
        throw new Error(message);
      },
      construct() {
        throw new Error(message);
      },
    });
    Object.defineProperty(window, key, { value: placeholder, configurable: false, enumerable: false, writable: false });
  } catch (_) {
    // The frame keeps whatever it had under the key.
  }
})
