// The receive script the web-view bridge evaluates for every delivery, run
// the way the engine runs it: as the body of an async function whose one
// argument is `messageJSON`, in the page world.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);
const script = readFileSync(`${process.env.TOVEL_SOURCE_DIR}/TovelRuntimeCore/resources/PageScripts/ipc-receive.js`, 'utf8');

const message = { jsonrpc: '2.0', id: '7', result: { text: "</script>'\"\u2028", list: [1, null] } };
const messageJSON = JSON.stringify(message);

// The call as the bridge makes it: the text is an argument, never spliced.
function delivery(text) {
  return `(async function (messageJSON) {\n${script}\n})(${JSON.stringify(text)})`;
}

let harness;
before(async () => { harness = await PageHarness.launch(); });
after(async () => { await harness.close(); });

async function openPage(setup) {
  const page = await harness.open();
  await page.evaluate('page', `${setup}; window.__events = []; window.addEventListener('message', (e) => window.__events.push(e.data)); true`);
  return page;
}

async function messageEvents(page) {
  // Posted messages arrive on a later task.
  await page.evaluate('page', 'new Promise((resolve) => setTimeout(resolve, 50))');
  return page.evaluate('page', 'window.__events');
}

test('a JSON receiver gets the text as it was sent', async () => {
  const page = await openPage('window.__tovelReceiveIPCMessageJSON = (text) => { window.__got = text; }');
  assert.equal(await page.evaluate('page', delivery(messageJSON)), 'ok');
  assert.equal(await page.evaluate('page', 'window.__got'), messageJSON);
  assert.deepEqual(await messageEvents(page), []);
  // Text that is no JSON passes to the text receiver unchanged.
  assert.equal(await page.evaluate('page', delivery('not json')), 'ok');
  assert.equal(await page.evaluate('page', 'window.__got'), 'not json');
  await page.close();
});

test('an object receiver gets the parsed message', async () => {
  const page = await openPage('window.__tovelReceiveIPCMessageObject = (object) => { window.__got = object; }');
  assert.equal(await page.evaluate('page', delivery(messageJSON)), 'ok');
  assert.deepEqual(await page.evaluate('page', 'window.__got'), message);
  assert.deepEqual(await messageEvents(page), []);
  await page.close();
});

test('without a receiver the window gets a message event with the parsed message', async () => {
  const page = await openPage('true');
  assert.equal(await page.evaluate('page', delivery(messageJSON)), 'ok');
  assert.deepEqual(await messageEvents(page), [message]);
  // Text that is no JSON fails the evaluation, as the bridge logs it.
  await assert.rejects(page.evaluate('page', delivery('not json')), /SyntaxError/);
  await page.close();
});

test('with both receivers only the text form is used', async () => {
  const page = await openPage(`window.__calls = [];
    window.__tovelReceiveIPCMessageJSON = (text) => window.__calls.push(['text', text]);
    window.__tovelReceiveIPCMessageObject = (object) => window.__calls.push(['object', object])`);
  assert.equal(await page.evaluate('page', delivery(messageJSON)), 'ok');
  assert.deepEqual(await page.evaluate('page', 'window.__calls'), [['text', messageJSON]]);
  assert.deepEqual(await messageEvents(page), []);
  await page.close();
});
