// The preload world's side of the context bridge: `window.__tovelPreloadBridge`
// keeps the functions the app's preload script exposes (`register`), runs
// them for calls the native side forwards (`call`), and keeps the cleanup
// functions they return as subscriptions until they are ended
// (`unsubscribe`). Runs after the value codec, in the preload world.
(function () {
  'use strict';
  if (window.__tovelPreloadBridge) return;

  const codec = window.__tovelBridgeStructuredClone;
  const CALLBACK_HANDLER = 'tovel-bridge-cb';
  const UNDEFINED_MARKER = '__tovelBridgeUndefined';

  function isUndefinedMarker(value) {
    if (value === null || typeof value !== 'object') return false;
    const keys = Object.keys(value);
    return keys.length === 1 && keys[0] === UNDEFINED_MARKER && value[UNDEFINED_MARKER] === true;
  }

  // A function standing for a callback that lives in another world: every
  // invocation posts its arguments, wrapped, to the native side, which runs
  // the callback there. Failures reach the preload code that invoked it.
  function callbackProxy(descriptor) {
    let cbId;
    let worldId;
    if (descriptor !== null && typeof descriptor === 'object') {
      cbId = descriptor.id;
      worldId = descriptor.worldId;
    } else {
      cbId = String(descriptor);
      worldId = 0;
    }
    return function () {
      const args = [];
      for (let index = 0; index < arguments.length; index += 1) args.push(codec.wrap(arguments[index]));
      window.webkit.messageHandlers[CALLBACK_HANDLER].postMessage({ cbId, worldId, args });
    };
  }

  function translateArgument(argument) {
    if (isUndefinedMarker(argument)) return undefined;
    if (argument !== null && typeof argument === 'object' && argument.__tovelCb) return callbackProxy(argument.__tovelCb);
    return argument;
  }

  const bridge = {
    _registry: new Map(),
    _subscriptions: new Map(),

    register(fnId, fn) {
      bridge._registry.set(fnId, fn);
    },

    async call(fnId, args, subId) {
      const fn = bridge._registry.get(fnId);
      if (typeof fn !== 'function') throw new Error('Unknown bridge function: ' + fnId);
      const translated = (Array.isArray(args) ? args : []).map(translateArgument);
      const result = await fn(...translated);
      if (typeof result === 'function' && subId) {
        bridge._subscriptions.set(subId, result);
        return null;
      }
      return result;
    },

    unsubscribe(subId) {
      const cleanup = bridge._subscriptions.get(subId);
      if (typeof cleanup !== 'function') return;
      // Forgotten first, so the cleanup runs once even when it throws.
      bridge._subscriptions.delete(subId);
      cleanup();
    },
  };

  window.__tovelPreloadBridge = bridge;
})();
