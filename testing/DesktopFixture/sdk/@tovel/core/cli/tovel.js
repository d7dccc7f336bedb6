#!/usr/bin/env node
// The desktop fixture's backend: Hello's backend (hello-backend.js) with a
// control channel for a test. It connects to the Unix socket named by
// TOVEL_AUTOTEST_DESKTOP_FIXTURE_SOCKET and speaks one JSON object per line there:
//   - the test sends {"id", "from": "backend" | "page", "method", "params"};
//     "backend" calls the native method from here, "page" asks the page
//     (with "webContents.send" on the channel "fixture:call") to call it
//     with its own bridge and send the answer back ("fixture:answer");
//   - it answers {"id", "result"} or {"id", "error": text};
//   - every event the runtime sends this backend goes to the test as
//     {"event": method, "data": params}, and so do the page's own reports
//     ("fixture:page-ready" once the page can be asked; "fixture:page-event"
//     with {"type", "data"} for each event the page hears).
// The runtime passes its backend only the variables of the autotests
// (TOVEL_AUTOTEST_*). Without the variable it is Hello's backend as it is.
'use strict';

const net = require('node:net');
const readline = require('node:readline');
const hello = require('./hello-backend.js');

const socketVariable = 'TOVEL_AUTOTEST_DESKTOP_FIXTURE_SOCKET';
const mainWindowId = 'main';
const callChannel = 'fixture:call';

function log(text) {
  process.stderr.write(`[fixture] ${text}\n`);
}

function startControl(socketPath) {
  let backend = null;
  const waiting = [];
  const pageCalls = new Map();
  const connection = net.createConnection(socketPath);
  connection.on('error', (error) => {
    log(`control channel failed: ${error.message}`);
    process.exit(70);
  });
  // The test ending the channel ends the fixture's part; the runtime ends the app.
  connection.on('close', () => log('control channel closed'));

  function tell(message) {
    connection.write(JSON.stringify(message) + '\n');
  }

  function answer(id, outcome) {
    tell({ id, ...outcome });
  }

  function run(command) {
    const { id, from, method, params } = command;
    if (typeof method !== 'string') {
      answer(id, { error: 'method is required' });
      return;
    }
    if (from === 'page') {
      pageCalls.set(String(id), id);
      const call = { id: String(id), method };
      if (params !== undefined) call.params = params;
      backend.callNative(
        'webContents.send',
        { id: mainWindowId, channel: callChannel, args: [call] },
        (result) => {
          if (!result || result.delivered !== true) {
            pageCalls.delete(String(id));
            answer(id, { error: 'the page could not be reached' });
          }
        },
        (message) => {
          pageCalls.delete(String(id));
          answer(id, { error: message });
        },
      );
      return;
    }
    backend.callNative(
      method,
      params,
      (result) => answer(id, { result: result === undefined ? null : result }),
      (message) => answer(id, { error: message }),
    );
  }

  const lines = readline.createInterface({ input: connection, crlfDelay: Infinity });
  lines.on('line', (line) => {
    let command;
    try {
      command = JSON.parse(line);
    } catch {
      log('ignored a control line that is not JSON');
      return;
    }
    if (backend) run(command);
    else waiting.push(command);
  });

  return {
    requestHandlers: {
      'fixture:answer': (params) => {
        const key = String(params && params.id);
        if (pageCalls.has(key)) {
          const id = pageCalls.get(key);
          pageCalls.delete(key);
          if (params.error !== undefined) answer(id, { error: params.error });
          else answer(id, { result: params.result === undefined ? null : params.result });
        }
        return { ok: true };
      },
      'fixture:page-ready': (params) => {
        tell({ event: 'fixture:page-ready', data: params || {} });
        return { ok: true };
      },
      'fixture:page-event': (params) => {
        tell({ event: 'fixture:page-event', data: params || {} });
        return { ok: true };
      },
    },
    onEvent(method, params) {
      tell({ event: method, data: params === undefined ? null : params });
    },
    onStart(started) {
      backend = started;
      tell({ event: 'fixture:backend-started', data: { pid: process.pid } });
      for (const command of waiting.splice(0)) run(command);
    },
  };
}

if (require.main === module) {
  const socketPath = process.env[socketVariable];
  hello.main(process.argv, socketPath ? startControl(socketPath) : {});
}
