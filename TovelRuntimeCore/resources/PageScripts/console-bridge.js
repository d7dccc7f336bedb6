// The preload world's console bridge: console.log, debug, info, warn and
// error keep printing as before and also post what they print to the
// "logger" handler as { level, message }, for the runtime's log.
//
// The methods found first are kept on the console as __tovelOriginalConsole__
// (and taken from there when present). While a wrapper is at work
// (__tovelLoggingInFlight__ on the console), any console call made meanwhile,
// by a value being printed or by the native side echoing a line back into the
// page, does nothing at all, so logging can never feed itself. Nothing a
// wrapper meets, no handler or one that throws, reaches the caller.
(function () {
  'use strict';
  const target = console;
  const levels = { log: 'debug', debug: 'debug', info: 'info', warn: 'warning', error: 'error' };
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const join = Array.prototype.join;
  const ErrorType = Error;

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof ErrorType) {
      const stack = value.stack;
      return typeof stack === 'string' && stack !== '' ? stack : String(value.message);
    }
    try {
      const json = stringify(value, null, 2);
      if (typeof json === 'string') return json;
    } catch (_) {
      // Cycles, big integers and throwing toJSON fall back to the string form.
    }
    return String(value);
  }

  try {
    if (target.__tovelLoggingInitialized__) return;
    const kept = target.__tovelOriginalConsole__;
    const originals = kept !== null && typeof kept === 'object' ? kept : {};
    if (originals !== kept) {
      for (const method of Object.keys(levels)) originals[method] = target[method];
    }
    // Kept here as well, so the guard holds even when the console is frozen
    // later and the flag can no longer be written.
    let inFlight = false;

    target.__tovelOriginalConsole__ = originals;
    for (const method of Object.keys(levels)) {
      const level = levels[method];
      const wrapper = function () {
        if (inFlight || target.__tovelLoggingInFlight__) return;
        inFlight = true;
        try {
          target.__tovelLoggingInFlight__ = true;
        } catch (_) {
          // A frozen console: the local guard still holds.
        }
        try {
          const previous = originals[method];
          if (typeof previous === 'function') apply(previous, target, arguments);
          const parts = [];
          for (let index = 0; index < arguments.length; index += 1) parts[index] = describe(arguments[index]);
          const message = apply(join, parts, [' ']);
          window.webkit.messageHandlers.logger.postMessage({ level, message });
        } catch (_) {
          // Logging never disturbs the page.
        } finally {
          try {
            target.__tovelLoggingInFlight__ = false;
          } catch (_) {
            // As above.
          }
          inFlight = false;
        }
      };
      try {
        target[method] = wrapper;
      } catch (_) {
        // A method the page made read-only keeps printing unbridged.
      }
    }
    target.__tovelLoggingInitialized__ = true;
  } catch (_) {
    // A console that cannot be changed keeps printing as it did.
  }
})();
