// The work of the register script, a function of the API key and of a maker
// of the API object; the native side runs it after the value codec in the
// target world and returns its outcome:
//   { __ok, alreadyDefined, previousType, reason (on failure) }.
// It defines the API object as the window's read-only, non-configurable
// property under the key, so a second registration of the key in the same
// document fails and leaves the first API in place, and hands the object to
// the page stub's placeholder, which passes on the calls made before.
//
// The maker receives `__tovelBridgeFreeze` (deep freeze for data) and
// `__tovelMakeStub(worldId, fnId)`, which makes the function that stands for
// a preload function in this world: calling it posts { fnId, args, subId } to
// the world's "tovel-bridge" handler and returns a cancel function that can
// also be awaited for the result. Function arguments are kept in
// `window.__tovelCb` as callbacks until the call is cancelled.
(function (apiKey, makeApi) {
  'use strict';
  if (!window.__tovelBridgeSC) window.__tovelBridgeSC = 0;
  if (!window.__tovelCb) window.__tovelCb = { _m: new Map(), _c: 0 };

  const codec = window.__tovelBridgeStructuredClone;
  const CALL_HANDLER = 'tovel-bridge';
  const SKIPPED_DETAIL_KEYS = ['__proto__', 'constructor', 'prototype'];

  function __tovelBridgeFreeze(value) {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || Object.isFrozen(value)) {
      return value;
    }
    Object.freeze(value);
    for (const key of Object.keys(value)) __tovelBridgeFreeze(value[key]);
    return value;
  }

  function __tovelCreateNativeBridgeUnavailableError() {
    const error = new Error('Native bridge is unavailable');
    error.name = 'NativeBridgeUnavailableError';
    error.code = 'native_bridge_unavailable';
    error.nativeBridgeUnavailable = true;
    return error;
  }

  function __tovelBridgeMessageHandler() {
    try {
      const webkit = window.webkit;
      const handlers = webkit && webkit.messageHandlers;
      return handlers ? handlers[CALL_HANDLER] : undefined;
    } catch (_) {
      return undefined;
    }
  }

  function isUsable(handler) {
    return !!handler && typeof handler.postMessage === 'function';
  }

  function __tovelPostBridgeMessage(handler, payload) {
    if (!isUsable(handler)) throw __tovelCreateNativeBridgeUnavailableError();
    try {
      return handler.postMessage(payload);
    } catch (_) {
      throw __tovelCreateNativeBridgeUnavailableError();
    }
  }

  function __tovelTryPostBridgeMessage(payload) {
    const handler = __tovelBridgeMessageHandler();
    if (!isUsable(handler)) return;
    try {
      const posted = handler.postMessage(payload);
      if (posted && typeof posted.then === 'function') posted.then(undefined, () => {});
    } catch (_) {
      // The page goes on without the native side.
    }
  }

  function removeCallbacks(callbackIds) {
    const table = window.__tovelCb;
    if (!table || !table._m) return;
    for (const id of callbackIds) table._m.delete(id);
  }

  function replyValue(reply) {
    if (reply === null || typeof reply !== 'object' || reply.__tovelBridgeReply !== true) return reply;
    if (reply.ok === true) {
      if (reply.undefined === true) return undefined;
      return Object.prototype.hasOwnProperty.call(reply, 'value') ? codec.unwrap(reply.value) : undefined;
    }
    const error = new Error(typeof reply.message === 'string' ? reply.message : 'Unknown error');
    const details = reply.details;
    if (details !== null && typeof details === 'object') {
      for (const key of Object.keys(details)) {
        if (SKIPPED_DETAIL_KEYS.includes(key)) continue;
        const value = details[key];
        if (value === null || typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') {
          error[key] = value;
        }
      }
    }
    throw error;
  }

  function __tovelMakeStub(worldId, fnId) {
    return function () {
      window.__tovelBridgeSC += 1;
      const subId = 'sub_' + window.__tovelBridgeSC;
      const callbackIds = [];
      const handler = __tovelBridgeMessageHandler();
      let promise;
      if (!isUsable(handler)) {
        promise = Promise.reject(__tovelCreateNativeBridgeUnavailableError());
      } else {
        const args = [];
        try {
          for (let index = 0; index < arguments.length; index += 1) {
            const argument = arguments[index];
            if (typeof argument === 'function') {
              window.__tovelCb._c += 1;
              const id = 'cb_' + window.__tovelCb._c;
              window.__tovelCb._m.set(id, argument);
              callbackIds.push(id);
              args.push({ __tovelCb: { id, worldId } });
            } else {
              args.push(codec.wrap(argument));
            }
          }
        } catch (error) {
          removeCallbacks(callbackIds);
          throw error;
        }
        try {
          const posted = __tovelPostBridgeMessage(handler, { fnId, args, subId });
          promise = Promise.resolve(posted).then(replyValue, () => {
            throw __tovelCreateNativeBridgeUnavailableError();
          });
        } catch (error) {
          removeCallbacks(callbackIds);
          promise = Promise.reject(error);
        }
      }
      const cancel = function () {
        removeCallbacks(callbackIds);
        __tovelTryPostBridgeMessage({ type: 'unsubscribe', subId });
      };
      cancel.then = (onFulfilled, onRejected) => promise.then(onFulfilled, onRejected);
      cancel.catch = (onRejected) => promise.catch(onRejected);
      cancel.finally = (onFinally) => promise.finally(onFinally);
      // A caller that keeps the result only as a cleanup function never
      // waits for it: its rejection is not reported as unhandled.
      promise.catch(() => {});
      return cancel;
    };
  }

  const alreadyDefined = Object.prototype.hasOwnProperty.call(window, apiKey);
  const previousType = alreadyDefined ? typeof window[apiKey] : 'undefined';
  const stubs = window.__tovelBridgeStubs;
  const pendingStub = stubs ? stubs[apiKey] : undefined;
  try {
    const api = makeApi(__tovelBridgeFreeze, __tovelMakeStub);
    Object.defineProperty(window, apiKey, { value: api, writable: false, configurable: false, enumerable: true });
    if (pendingStub && typeof pendingStub.flush === 'function') pendingStub.flush(api);
    return { __ok: true, alreadyDefined, previousType };
  } catch (error) {
    const isError = error instanceof Error || Object.prototype.toString.call(error) === '[object Error]';
    return { __ok: false, alreadyDefined, previousType, reason: isError ? String(error.message) : String(error) };
  }
})
