#!/usr/bin/env node
// The Hello example's backend, started by the runtime as `tovel.js start`
// with the app's runtime folder as its working directory. It speaks the
// runtime's line protocol on standard input and output (one JSON message
// per line):
//   - it opens the main window ("window.create") and loads the page built
//     into "build/main-window.html" ("window.loadURL");
//   - it answers every request of the runtime at once: navigation stays on
//     the app's own pages, permissions are granted to them only, the app
//     registers no URL scheme of its own, and certificate and login
//     challenges are declined;
//   - it answers the runtime's "app:quit" with "app.acknowledgePendingQuit"
//     and then "app.quit";
//   - it closes the main window when its close is requested
//     ("close-requested", answered with "window.confirmClose");
//   - it exits when its standard input ends.
// With TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW set (any non-empty value) it asks
// the runtime to quit ("app.autotestRequestNativeQuit") once the main window
// has reported both "show" and "ready-to-show": asked earlier, the runtime
// could still be waiting for the backend and quit without "app:quit".
// What it does is logged briefly on standard error.
//
// Another backend may build on this one: `main(argv, extension)` runs it with
// `extension.requestHandlers` added to the answers (a handler may return a
// promise), `extension.onEvent(method, params)` called for each event and
// `extension.onStart(backend)` called once the main window was asked for;
// `backend.callNative(method, params, then, otherwise)` calls a native
// method, `otherwise` receiving a failure's message.
'use strict';

const path = require('node:path');
const readline = require('node:readline');
const { pathToFileURL } = require('node:url');

const quitAfterShowVariable = 'TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW';
const mainWindowId = 'main';

function log(text) {
  process.stderr.write(`[hello] ${text}\n`);
}

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

/// The app's pages: the files of its build folder.
function createPages(runtimeRoot) {
  const buildFolder = path.join(runtimeRoot, 'build');
  const mainPage = pathToFileURL(path.join(buildFolder, 'main-window.html')).href;
  const buildPrefix = pathToFileURL(buildFolder).href + '/';
  return {
    mainPage,
    /// Whether `url` names a file of the build folder (after resolving any
    /// "." and ".." segments) or the empty page a new view starts with.
    isOwn(url) {
      if (typeof url !== 'string') return false;
      if (url === 'about:blank') return true;
      let parsed;
      try {
        parsed = new URL(url);
      } catch {
        return false;
      }
      if (parsed.protocol !== 'file:') return false;
      parsed.hash = '';
      parsed.search = '';
      return parsed.href.startsWith(buildPrefix);
    },
  };
}

/// The answers to the runtime's requests, by method.
function createRequestHandlers(pages) {
  const declined = () => ({ cancel: true });
  const navigation = (params) => {
    const allowed = pages.isOwn(params && params.url);
    if (!allowed) log(`refused navigation to ${params && params.url}`);
    return { cancel: !allowed };
  };
  const permission = (params) => {
    const details = (params && params.details) || {};
    const granted = pages.isOwn(details.requestingUrl);
    log(`${granted ? 'granted' : 'denied'} ${params && params.permission} permission to ${details.requestingUrl}`);
    return { handled: true, granted };
  };
  return {
    'webContents:navigation-policy': navigation,
    'webContents:redirect-policy': navigation,
    'webContents:certificate-error-policy': declined,
    'webContents:select-client-certificate-policy': declined,
    'webContents:login-policy': declined,
    'webContents:content-bounds-updated-policy': () => ({ cancel: false }),
    'tovel:session:permissionCheck': permission,
    'tovel:session:permissionRequest': permission,
    'tovel:protocol:handleRequest': (params) => {
      log(`no handler for ${params && params.url}`);
      return { statusCode: 404, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: 'Not found' };
    },
  };
}

function createBackend(environment, runtimeRoot, extension = {}) {
  const pages = createPages(runtimeRoot);
  const requestHandlers = { ...createRequestHandlers(pages), ...(extension.requestHandlers || {}) };
  const quitAfterShow = Boolean(environment[quitAfterShowVariable]);
  const pendingCalls = new Map();
  const shownEvents = new Set();
  let nextCallId = 1;
  let autotestQuitRequested = false;

  /// Calls a native method; `then` receives its result, `otherwise` the
  /// message of a logged failure.
  function callNative(method, params, then, otherwise) {
    const id = `hello-${nextCallId++}`;
    pendingCalls.set(id, { method, then, otherwise });
    const call = { id, method: 'native:' + method };
    if (params !== undefined) call.params = params;
    log(`calling ${method}`);
    send(call);
  }

  function answerCall(message) {
    const id = String(message.id);
    const pending = pendingCalls.get(id);
    if (!pending) {
      log(`ignored an answer to unknown call ${id}`);
      return;
    }
    pendingCalls.delete(id);
    if (message.error) {
      log(`${pending.method} failed: ${message.error.message}`);
      if (pending.otherwise) pending.otherwise(String(message.error.message));
      return;
    }
    log(`${pending.method} answered`);
    if (pending.then) pending.then(message.result);
  }

  function openMainWindow() {
    const options = { id: mainWindowId, title: 'Hello', width: 720, height: 480, show: true };
    callNative('window.create', options, (result) => {
      const windowId = (result && result.id) || mainWindowId;
      callNative('window.loadURL', { id: windowId, url: pages.mainPage });
    });
  }

  function answerRequest(message) {
    const handler = requestHandlers[message.method];
    if (!handler) {
      log(`no answer for request ${message.method}`);
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: `Unknown request: ${message.method}` } });
      return;
    }
    Promise.resolve()
      .then(() => handler(message.params))
      .then(
        (result) => send({ jsonrpc: '2.0', id: message.id, result }),
        (error) => send({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: String(error && error.message) } }),
      );
  }

  function quitLifecycle() {
    log('app:quit received; acknowledging and quitting');
    callNative('app.acknowledgePendingQuit', undefined, () => callNative('app.quit'));
  }

  function windowEvent(name, params) {
    if (!params || params.windowId !== mainWindowId) return;
    log(`window ${params.windowId}: ${name}`);
    if (name === 'close-requested') {
      // The user or the window manager asked to close the window, and the
      // page keeps nothing unsaved: the window goes.
      callNative('window.confirmClose', { id: params.windowId });
      return;
    }
    if (name !== 'show' && name !== 'ready-to-show') return;
    shownEvents.add(name);
    if (quitAfterShow && !autotestQuitRequested && shownEvents.has('show') && shownEvents.has('ready-to-show')) {
      autotestQuitRequested = true;
      log(`${quitAfterShowVariable}: asking the runtime to quit`);
      callNative('app.autotestRequestNativeQuit');
    }
  }

  function receive(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      log('ignored a line that is not JSON');
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    const hasId = message.id !== undefined && message.id !== null;
    if (typeof message.method !== 'string') {
      if (hasId) answerCall(message);
      return;
    }
    if (message.method === 'app:quit') {
      if (hasId) send({ jsonrpc: '2.0', id: message.id, result: true });
      quitLifecycle();
      return;
    }
    if (hasId) {
      answerRequest(message);
      return;
    }
    if (message.method.startsWith('window:event:')) windowEvent(message.method.slice('window:event:'.length), message.params);
    if (extension.onEvent) extension.onEvent(message.method, message.params);
  }

  return { openMainWindow, receive, callNative };
}

function main(argv, extension = {}) {
  const command = argv[2];
  if (command !== 'start') {
    process.stderr.write(`usage: tovel.js start\n`);
    process.exit(64);
  }
  const backend = createBackend(process.env, process.cwd(), extension);
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  input.on('line', (line) => backend.receive(line));
  input.on('close', () => {
    log('input ended; exiting');
    process.exit(0);
  });
  log('started');
  backend.openMainWindow();
  if (extension.onStart) extension.onStart(backend);
}

if (require.main === module) main(process.argv);

module.exports = { createBackend, createPages, main };
