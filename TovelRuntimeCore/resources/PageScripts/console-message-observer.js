// Reports the page's console output: console.log, debug, info, warn and
// error run as before and then post `level` ("info", "debug", "warning" or
// "error"), `message` (the arguments joined by a space), and `sourceId` and
// `lineNumber` of the caller (the page URL and 0 when the stack names none).
// The methods found at install are kept on the console object, so a second
// install wraps them and not the wrappers. A console call made while a
// message is being formatted or posted only runs the original method.
(function () {
  'use strict';
  if (window.__tovelConsoleMessageObserverInstalled) return;
  window.__tovelConsoleMessageObserverInstalled = true;

  let handler;
  try {
    handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-console-message'];
  } catch (_) {
    handler = undefined;
  }
  if (!handler) return;

  const LEVELS = { log: 'info', debug: 'debug', info: 'info', warn: 'warning', error: 'error' };
  const ORIGINALS_KEY = '__tovelConsoleMessageOriginalConsole__';
  const IN_FLIGHT_KEY = '__tovelConsoleMessageInFlight__';
  const consoleObject = window.console;
  if (!consoleObject) return;
  const stringify = JSON.stringify;
  const objectToString = Object.prototype.toString;
  const ErrorConstructor = Error;

  let originals = consoleObject[ORIGINALS_KEY];
  if (!originals || typeof originals !== 'object') {
    originals = {};
    for (const method of Object.keys(LEVELS)) originals[method] = consoleObject[method];
    try {
      Object.defineProperty(consoleObject, ORIGINALS_KEY, { value: originals, configurable: true, enumerable: false, writable: true });
    } catch (_) {
      consoleObject[ORIGINALS_KEY] = originals;
    }
  }

  function __tovelConsoleMessageText(value) {
    if (typeof value === 'string') return value;
    try {
      if (value instanceof ErrorConstructor || objectToString.call(value) === '[object Error]') {
        if (typeof value.stack === 'string' && value.stack) return value.stack;
        return String(value.message);
      }
    } catch (_) {
      // Not an error after all: formatted below.
    }
    try {
      const json = stringify(value);
      if (typeof json === 'string') return json;
    } catch (_) {
      // Cyclic, a big integer or a throwing toJSON: its string form below.
    }
    try {
      return String(value);
    } catch (_) {
      return objectToString.call(value);
    }
  }

  // A location is a URL (a scheme, a colon and the rest), a line and a
  // column; frames of evaluated code without a URL do not count.
  const LOCATION_AT_END = [
    /\(([a-z][a-z0-9+.-]*:[^\s()]*):(\d+):(\d+)\)\s*$/i,
    /@([a-z][a-z0-9+.-]*:[^\s@]*):(\d+):(\d+)\s*$/i,
  ];
  const LOCATION_ANYWHERE = /([a-z][a-z0-9+.-]*:[^\s()@]*):(\d+):(\d+)/i;

  function currentSourceLocation() {
    const stack = String(new ErrorConstructor().stack || '');
    for (const line of stack.split('\n')) {
      if (line.includes('__tovelConsoleMessage') || line.includes('currentSourceLocation')) continue;
      let match = null;
      for (const pattern of LOCATION_AT_END) {
        match = pattern.exec(line);
        if (match) break;
      }
      if (!match) match = LOCATION_ANYWHERE.exec(line);
      if (match) return { sourceId: match[1], lineNumber: Number(match[2]) };
    }
    return { sourceId: String(window.location.href), lineNumber: 0 };
  }

  function __tovelConsoleMessagePost(level, args) {
    if (consoleObject[IN_FLIGHT_KEY]) return;
    consoleObject[IN_FLIGHT_KEY] = true;
    try {
      const parts = [];
      for (const argument of args) parts.push(__tovelConsoleMessageText(argument));
      const location = currentSourceLocation();
      handler.postMessage({ level, message: parts.join(' '), lineNumber: location.lineNumber, sourceId: location.sourceId });
    } catch (_) {
      // The console call itself has run; the message is dropped.
    } finally {
      consoleObject[IN_FLIGHT_KEY] = false;
    }
  }

  function __tovelConsoleMessageWrap(method, level) {
    const previous = originals[method];
    return function __tovelConsoleMessageWrapper(...args) {
      const result = typeof previous === 'function' ? previous.apply(this, args) : undefined;
      __tovelConsoleMessagePost(level, args);
      return result;
    };
  }

  for (const [method, level] of Object.entries(LEVELS)) {
    try {
      consoleObject[method] = __tovelConsoleMessageWrap(method, level);
    } catch (_) {
      // A console method the page made read-only stays unobserved.
    }
  }
})();
