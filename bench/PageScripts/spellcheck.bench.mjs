// One pass of the spellcheck switch-off over a page of 2,000 fields, in
// headless Chromium (run by hand: node bench/PageScripts/spellcheck.bench.mjs).
//
//   added:    the page appends 2,000 new fields (inputs, text areas,
//             contenteditable elements, 100 of them in open shadow roots);
//             the time until the observer's passes have switched all of
//             them off (before the browser renders them), less the same
//             append of fields already off on a page without the script.
//   document: one pass over the whole document with the 2,000 fields already
//             off, the work each later pass over the document does (run by
//             the script's DOMContentLoaded listener).
// Each figure is the median of repeated runs after a few warm-up runs.
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { PageHarness } = await import(join(root, 'testing/PageScripts/harness.mjs'));
const spellcheckOff = readFileSync(join(root, 'TovelRuntimeCore/resources/PageScripts/spellcheck-off.js'), 'utf8');

const FIELDS = 2000;
const RUNS = 41;
const WARM_UP = 5;

// In the page: makes a detached form of FIELDS fields, each in a labelled
// row; every twentieth row holds its field in an open shadow root. `off`
// makes the fields with spellcheck="false" already.
const MAKE_FORM = `window.makeForm = (count, off) => {
  const form = document.createElement('form');
  for (let index = 0; index < count; index += 1) {
    const row = document.createElement('div');
    row.className = 'row';
    const label = document.createElement('label');
    label.textContent = 'Field ' + index;
    row.append(label);
    const kind = index % 10;
    const field = kind < 7 ? document.createElement('input') : kind < 9 ? document.createElement('textarea') : document.createElement('div');
    if (kind === 9) field.setAttribute('contenteditable', '');
    if (off) field.setAttribute('spellcheck', 'false');
    if (index % 20 === 19) row.attachShadow({ mode: 'open' }).append(field);
    else row.append(field);
    form.append(row);
  }
  return form;
};
window.nextTask = () => new Promise((resolve) => { const channel = new MessageChannel(); channel.port1.onmessage = () => resolve(); channel.port2.postMessage(0); });
// The observer's callback is a microtask queued by the append, and the
// attribute changes of its pass queue one more; awaiting three microtasks
// outlasts both without letting the browser render the new rows.
window.observersDone = async () => {
  for (let turn = 0; turn < 3; turn += 1) await Promise.resolve();
};
window.fieldsOn = (form) => {
  let on = 0;
  for (const row of form.children) {
    const field = row.shadowRoot ? row.shadowRoot.firstChild : row.lastChild;
    if (field.getAttribute('spellcheck') !== 'false') on += 1;
  }
  return on;
};`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function timeAppends(page, off) {
  return page.evaluate(
    'page',
    `(async () => {
      const times = [];
      for (let run = 0; run < ${RUNS + WARM_UP}; run += 1) {
        const form = window.makeForm(${FIELDS}, ${off});
        await window.nextTask();
        const start = performance.now();
        document.body.append(form);
        await window.observersDone();
        const elapsed = performance.now() - start;
        window.lastFieldsOn = window.fieldsOn(form);
        form.remove();
        await window.nextTask();
        if (run >= ${WARM_UP}) times.push(elapsed);
      }
      return times;
    })()`,
  );
}

const harness = await PageHarness.launch();
try {
  const html = '<!doctype html><html><head><title>form</title></head><body><main></main></body></html>';
  const without = await harness.open({ html, scripts: [{ source: MAKE_FORM }] });
  const baseline = await timeAppends(without, true);
  await without.close();

  const withScript = await harness.open({ html, scripts: [{ source: spellcheckOff }, { source: MAKE_FORM }] });
  const added = await timeAppends(withScript, false);
  if ((await withScript.evaluate('page', 'window.lastFieldsOn')) !== 0) throw new Error('the pass left fields on');

  const documentPass = await withScript.evaluate(
    'page',
    `(async () => {
      const form = window.makeForm(${FIELDS}, false);
      document.querySelector('main').append(form);
      await window.nextTask();
      if (window.fieldsOn(form) !== 0) throw new Error('fields left on');
      const times = [];
      for (let run = 0; run < ${RUNS + WARM_UP}; run += 1) {
        const start = performance.now();
        document.dispatchEvent(new Event('DOMContentLoaded'));
        const elapsed = performance.now() - start;
        if (run >= ${WARM_UP}) times.push(elapsed);
      }
      return times;
    })()`,
  );

  const format = (ms) => ms.toFixed(3).padStart(8) + ' ms';
  console.log(`spellcheck switch-off, ${FIELDS} fields, median of ${RUNS} runs`);
  console.log(`  added fields, append + passes      ${format(median(added))}`);
  console.log(`  added fields, append of fields off${format(median(baseline))}`);
  console.log(`  added fields, passes              ${format(median(added) - median(baseline))}`);
  console.log(`  document pass, fields off         ${format(median(documentPass))}`);
} finally {
  await harness.close();
}
