// The page world's placeholder for an API that the preload script exposes
// through the context bridge. The native side appends a call of
// `window.__installTovelBridgeStub(<API key>)`.
//
// Until the preload side registers, page code may already reach for the
// API: the placeholder answers any chain of property reads
// (`tovelAPI.files.read`) and queues the calls made through it. Each call
// returns what a real stub function returns: a function that cancels the
// call and that can be awaited for its result. When the registration defines
// the real API it calls the placeholder's `flush` (recorded in
// `window.__tovelBridgeStubs`), which makes the queued calls on the real API,
// in order; later calls through a kept reference to the placeholder go there
// at once. Awaiting or serialising the placeholder reads `then`, `catch`,
// `finally` and `toJSON` as undefined, so neither throws nor waits.
//
// The placeholder is a configurable property of the window, so the
// registration can redefine the key as read-only.
(function () {
  'use strict';
  if (typeof window.__installTovelBridgeStub === 'function') return;

  const PASSIVE_PROPERTIES = ['then', 'catch', 'finally', 'toJSON'];

  function thenableCancel(promise, cancel) {
    cancel.then = (onFulfilled, onRejected) => promise.then(onFulfilled, onRejected);
    cancel.catch = (onRejected) => promise.catch(onRejected);
    cancel.finally = (onFinally) => promise.finally(onFinally);
    promise.catch(() => {});
    return cancel;
  }

  function install(apiKey) {
    const key = String(apiKey);
    if (!window.__tovelBridgeStubs) {
      Object.defineProperty(window, '__tovelBridgeStubs', { value: Object.create(null), configurable: false, enumerable: false, writable: false });
    }
    if (Object.prototype.hasOwnProperty.call(window, key)) return;

    const queue = [];
    let realApi;
    let flushed = false;

    // Makes one call on the real API and settles the queued entry with it.
    function forward(entry) {
      let owner;
      let target = realApi;
      for (const part of entry.path) {
        owner = target;
        target = target === null || target === undefined ? undefined : target[part];
      }
      if (typeof target !== 'function') {
        entry.reject(new TypeError('window.' + key + '.' + entry.path.join('.') + ' is not a function'));
        return;
      }
      let result;
      try {
        result = Reflect.apply(target, owner, entry.args);
      } catch (error) {
        entry.reject(error);
        return;
      }
      if (typeof result === 'function') {
        entry.cancelReal = result;
        if (entry.cancelled) result();
      }
      Promise.resolve(result).then(entry.resolve, entry.reject);
    }

    function call(path, args) {
      const entry = { path, args, cancelled: false, cancelReal: null };
      const promise = new Promise((resolve, reject) => {
        entry.resolve = resolve;
        entry.reject = reject;
      });
      const cancel = function () {
        entry.cancelled = true;
        if (typeof entry.cancelReal === 'function') entry.cancelReal();
      };
      if (flushed) forward(entry);
      else queue.push(entry);
      return thenableCancel(promise, cancel);
    }

    function placeholder(path) {
      return new Proxy(function () {}, {
        get(_, property) {
          if (typeof property === 'symbol' || PASSIVE_PROPERTIES.includes(property)) return undefined;
          return placeholder(path.concat(property));
        },
        apply(_, __, args) {
          if (path.length === 0) throw new TypeError('window.' + key + ' is not a function');
          return call(path, args);
        },
      });
    }

    const root = placeholder([]);
    window.__tovelBridgeStubs[key] = {
      placeholder: root,
      flush(api) {
        realApi = api;
        flushed = true;
        for (const entry of queue.splice(0)) forward(entry);
      },
    };
    try {
      Object.defineProperty(window, key, { value: root, configurable: true, enumerable: false, writable: false });
    } catch (_) {
      // The page made the key its own first; the registration will report it.
    }
  }

  Object.defineProperty(window, '__installTovelBridgeStub', { value: install, configurable: false, enumerable: false, writable: false });
})();
