// The hook the web view controller runs before a window first shows its
// page (the exact text it evaluates, printed by TovelPreloadBridgeScripts),
// in Chromium against the page's reveal-focus sink, and on a page without it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { PageHarness } = await import(process.env.TOVEL_PAGE_HARNESS);

const tool = join(process.env.TOVEL_BINARY_DIR, 'TovelRuntimeCore', 'TovelPreloadBridgeScripts');
const hook = execFileSync(tool, ['reveal-focus'], { encoding: 'utf8' });
const sink = readFileSync(
  join(process.env.TOVEL_SOURCE_DIR, 'TovelRuntimeCore/resources/PageScripts', 'reveal-focus-sink.js'),
  'utf8',
);

let harness;
before(async () => {
  harness = await PageHarness.launch();
});
after(async () => {
  await harness.close();
});

test("the native hook focuses the page's sink, and leaves a page without one alone", async () => {
  const html = '<!doctype html><body><p>text</p></body>';
  const withSink = await harness.open({ html, scripts: [{ world: 'page', source: sink, time: 'start' }] });
  await withSink.page.waitForLoadState('load');
  assert.equal(await withSink.run('page', hook), 'sink-focused');
  assert.equal(await withSink.evaluate('page', 'document.activeElement.id'), '__tovel-initial-reveal-focus-sink');
  await withSink.close();

  const without = await harness.open({ html });
  await without.page.waitForLoadState('load');
  assert.equal(await without.run('page', hook), undefined);
  assert.equal(await without.evaluate('page', 'document.activeElement === document.body'), true);
  await without.close();
});
