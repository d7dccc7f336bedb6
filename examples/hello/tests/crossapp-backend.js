#!/usr/bin/env node
// The backend of both apps of the cross-app end-to-end test
// (crossapp-e2e.sh), built on the Hello example's backend, which the test
// places beside it as hello-backend.js. TOVEL_AUTOTEST_CROSSAPP_ROLE chooses the
// part it plays; TOVEL_AUTOTEST_CROSSAPP_FOLDER is the test's private folder. Each
// step is logged on standard error as "[crossapp-<role>] ..." for the test
// to read.
//
// "main" (the main application):
//   - makes sure the session broker runs, registers the controller, creates a
//     bootstrap for {"appId": "hello"} and dispatches it to the running Hello
//     as the URL "tovel-hello-e2e://session?token=<token>";
//   - asks Hello's session "greet" until the session is there, and logs the
//     answer;
//   - answers controller requests: "sum" adds the request's "values";
//   - once the file "hello-ended" is in the folder, asks the session again
//     until that fails, and logs the failure.
// "hello":
//   - on the bootstrap URL, registers its session with the token;
//   - asks the controller "sum" and "debug.pingMain" and logs the answers;
//   - answers the controller's requests with the request and the session it
//     came with.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const hello = require('./hello-backend.js');

const role = process.env.TOVEL_AUTOTEST_CROSSAPP_ROLE;
const folder = process.env.TOVEL_AUTOTEST_CROSSAPP_FOLDER;
const helloIdentifier = 'app.tovel.macos.hello';
const bootstrapScheme = 'tovel-hello-e2e:';
const retryMilliseconds = 100;

function log(text) {
  process.stderr.write(`[crossapp-${role}] ${text}\n`);
}

/// Calls `method` through `backend` as a promise.
function call(backend, method, params) {
  return new Promise((resolve, reject) => backend.callNative(method, params, resolve, (message) => reject(new Error(message))));
}

const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

/// Calls `method` until `done(outcome)` holds for its outcome ({value} or
/// {error}); returns that outcome. The test bounds the whole run.
async function callUntil(backend, method, params, done) {
  for (;;) {
    let outcome;
    try {
      outcome = { value: await call(backend, method, params) };
    } catch (error) {
      outcome = { error: error.message };
    }
    if (done(outcome)) return outcome;
    await sleep(retryMilliseconds);
  }
}

function mainRole() {
  const sessionRequest = (token) => ({
    selector: { sessionToken: token },
    request: { method: 'greet' },
    expectedBundleIdentifier: helloIdentifier,
  });
  async function run(backend) {
    await call(backend, 'crossApp.ensureBroker');
    log('broker running');
    await call(backend, 'crossApp.startControllerSession');
    log('controller registered');
    const bootstrap = await call(backend, 'crossApp.createBootstrap', { selector: { appId: 'hello' } });
    const url = `${bootstrapScheme}//session?token=${encodeURIComponent(bootstrap.sessionToken)}`;
    await call(backend, 'crossApp.dispatchBootstrap', { bundleIdentifier: helloIdentifier, url, requireRunning: true });
    log('bootstrap dispatched');
    const answered = await callUntil(backend, 'crossApp.sendRequest', sessionRequest(bootstrap.sessionToken), (outcome) => 'value' in outcome);
    log(`Hello answered ${JSON.stringify(answered.value)}`);
    while (!fs.existsSync(path.join(folder, 'hello-ended'))) await sleep(retryMilliseconds);
    const refused = await callUntil(backend, 'crossApp.sendRequest', sessionRequest(bootstrap.sessionToken), (outcome) => 'error' in outcome);
    log(`after Hello ended: ${refused.error}`);
  }
  return {
    requestHandlers: {
      'tovel:crossApp:handleControllerRequest': (params) => {
        const request = JSON.parse(params.requestJSON);
        log(`controller request ${params.requestJSON} from ${JSON.stringify(JSON.parse(params.callerJSON))}`);
        if (request.method !== 'sum') throw new Error(`unknown request ${request.method}`);
        return { json: JSON.stringify({ sum: request.values.reduce((total, value) => total + value, 0) }) };
      },
    },
    onStart: (backend) => run(backend).catch((error) => log(`failed: ${error.message}`)),
  };
}

function helloRole() {
  let backend;
  async function join(url) {
    const token = new URL(url).searchParams.get('token');
    await call(backend, 'crossApp.startSession', { session: { sessionToken: token, appId: 'hello' } });
    log('session registered');
    const sum = await call(backend, 'crossApp.sendControllerRequest', { request: { method: 'sum', values: [2, 3] } });
    log(`controller answered ${JSON.stringify(sum)}`);
    const ping = await call(backend, 'crossApp.sendControllerRequest', { request: { method: 'debug.pingMain' } });
    log(`ping answered ${JSON.stringify(ping)}`);
  }
  return {
    requestHandlers: {
      'tovel:crossApp:handleRequest': (params) => {
        log(`request ${params.requestJSON} in session ${params.sessionJSON}`);
        return { json: JSON.stringify({ greeting: 'hello', request: JSON.parse(params.requestJSON) }) };
      },
    },
    onStart: (started) => {
      backend = started;
    },
    onEvent: (method, params) => {
      if (method !== 'app:open' || !params || typeof params.url !== 'string') return;
      if (!params.url.startsWith(bootstrapScheme)) return;
      log('bootstrap received');
      join(params.url).catch((error) => log(`failed: ${error.message}`));
    },
  };
}

const roles = { main: mainRole, hello: helloRole };
if (!roles[role]) {
  process.stderr.write(`crossapp-backend: TOVEL_AUTOTEST_CROSSAPP_ROLE must be one of ${Object.keys(roles).join(', ')}\n`);
  process.exit(64);
}
hello.main(process.argv, roles[role]());
