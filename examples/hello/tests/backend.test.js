// The Hello backend against a scripted runtime: the messages it writes and
// the answers it gives, in the order the runtime depends on.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');
const { pathToFileURL } = require('node:url');

const example = path.resolve(__dirname, '..');
const script = path.join(example, 'sdk', '@tovel', 'core', 'cli', 'tovel.js');
const runtimeRoot = path.join(example, 'tovel-runtime');
const mainPage = pathToFileURL(path.join(runtimeRoot, 'build', 'main-window.html')).href;

/// Starts the backend as the runtime does and reads its messages in order.
function startBackend(extraEnvironment = {}) {
  const environment = { ...process.env, ...extraEnvironment };
  if (!extraEnvironment.TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW) delete environment.TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW;
  const child = spawn(process.execPath, [script, 'start'], { cwd: runtimeRoot, env: environment });
  const queued = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (waiting.length > 0) waiting.shift()(message);
    else queued.push(message);
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    next() {
      if (queued.length > 0) return Promise.resolve(queued.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the backend sent nothing')), 5000);
        waiting.push((message) => {
          clearTimeout(timer);
          resolve(message);
        });
      });
    },
    send(message) {
      child.stdin.write(JSON.stringify(message) + '\n');
    },
    close() {
      child.stdin.end();
      return exited;
    },
    /// Nothing more arrives within a short while.
    async quiet() {
      await new Promise((resolve) => setTimeout(resolve, 200));
      assert.deepEqual(queued, []);
    },
  };
}

/// Expects the native call `method` and answers it with `result`.
async function answerNativeCall(backend, method, result, params) {
  const call = await backend.next();
  assert.equal(call.method, 'native:' + method);
  assert.equal(call.result, undefined);
  if (params !== undefined) assert.deepEqual(call.params, params);
  backend.send({ id: call.id, result });
  return call;
}

async function openWindow(backend) {
  const create = await answerNativeCall(backend, 'window.create', { id: 'main', webContentsOSProcessId: 0 });
  assert.equal(create.params.id, 'main');
  await answerNativeCall(backend, 'window.loadURL', { success: true }, { id: 'main', url: mainPage });
}

test('opens its window, answers requests at once and exits at the end of its input', async () => {
  const backend = startBackend();
  await openWindow(backend);

  const own = mainPage + '#section';
  const cases = [
    ['webContents:navigation-policy', { windowId: 'main', url: own }, { cancel: false }],
    ['webContents:navigation-policy', { windowId: 'main', url: 'https://example.org/' }, { cancel: true }],
    // A path that leaves the build folder through "..".
    ['webContents:redirect-policy', { windowId: 'main', url: mainPage.replace('/build/', '/build/../') }, { cancel: true }],
    ['webContents:certificate-error-policy', { windowId: 'main' }, { cancel: true }],
    ['webContents:login-policy', { windowId: 'main' }, { cancel: true }],
    ['tovel:session:permissionRequest', { windowId: 'main', permission: 'media', details: { requestingUrl: mainPage } },
      { handled: true, granted: true }],
    ['tovel:session:permissionCheck',
      { windowId: 'main', permission: 'media', details: { requestingUrl: 'https://example.org/' } },
      { handled: true, granted: false }],
  ];
  for (const [index, [method, params, expected]] of cases.entries()) {
    backend.send({ id: `r${index}`, method, params });
    const answer = await backend.next();
    assert.deepEqual(answer, { jsonrpc: '2.0', id: `r${index}`, result: expected }, method);
  }
  backend.send({ id: 'p', method: 'tovel:protocol:handleRequest', params: { url: 'hello://x', scheme: 'hello' } });
  assert.equal((await backend.next()).result.statusCode, 404);
  backend.send({ id: 'u', method: 'something:else' });
  assert.equal((await backend.next()).error.code, -32601);

  // Without the autotest variable the window's events ask for nothing.
  backend.send({ method: 'window:event:show', params: { windowId: 'main' } });
  backend.send({ method: 'window:event:ready-to-show', params: { windowId: 'main' } });
  await backend.quiet();
  assert.equal(await backend.close(), 0);
});

test('answers app:quit with an acknowledgement, then quits once it is answered', async () => {
  const backend = startBackend();
  await openWindow(backend);
  backend.send({ method: 'app:quit' });
  const acknowledge = await backend.next();
  assert.equal(acknowledge.method, 'native:app.acknowledgePendingQuit');
  await backend.quiet();
  backend.send({ id: acknowledge.id, result: { value: true } });
  await answerNativeCall(backend, 'app.quit', { value: true });
  assert.equal(await backend.close(), 0);
});

test('closes its window when the close is requested, and only its own window', async () => {
  const backend = startBackend();
  await openWindow(backend);
  backend.send({ method: 'window:event:close-requested', params: { windowId: 'other' } });
  await backend.quiet();
  backend.send({ method: 'window:event:close-requested', params: { windowId: 'main' } });
  await answerNativeCall(backend, 'window.confirmClose', null, { id: 'main' });
  await backend.quiet();
  assert.equal(await backend.close(), 0);
});

test('with the autotest variable asks for the native quit only after both show events', async () => {
  const backend = startBackend({ TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW: '1' });
  await openWindow(backend);
  backend.send({ method: 'window:event:ready-to-show', params: { windowId: 'main' } });
  backend.send({ method: 'window:event:show', params: { windowId: 'other' } });
  await backend.quiet();
  backend.send({ method: 'window:event:show', params: { windowId: 'main' } });
  await answerNativeCall(backend, 'app.autotestRequestNativeQuit', { value: true });
  // A second pair of events does not ask again.
  backend.send({ method: 'window:event:show', params: { windowId: 'main' } });
  await backend.quiet();
  assert.equal(await backend.close(), 0);
});
