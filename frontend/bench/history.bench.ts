// By hand, with the test services running (Xvfb, PulseAudio, session bus) and build-test built
// (orvak and tests/support/history_seed):
//   ORVAK_E2E_BINARY=$PWD/../build-test/src/main/orvak node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/history.bench.ts
// Prints the time from the History page's sentinel coming into view to the next page drawn
// (target: under 100 ms), over 10,000 stored dictations scrolled from end to end, and the
// total time of that scroll.
import { afterAll, beforeAll, it } from 'vitest';
import { waitFor, type Orvak } from '../e2e/harness';
import { seedHistory, storedSetting } from '../e2e/historySeed';
import { openSection, reloadMain, startPastOnboarding } from '../e2e/mainSetup';

const ENTRIES = 10_000;
let app: Orvak;

beforeAll(async () => {
  app = await startPastOnboarding();
  await app.invoke('main', 'update_recording_retention_period', { period: 'never' });
  await storedSetting(app, 'recording_retention_period', 'never');
  const t0 = Date.now();
  seedHistory(app, ENTRIES, 'Benchmark dictation', 10);
  console.log(`stored ${ENTRIES} dictations through the history store in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  await reloadMain(app);
  await openSection(app, 'history');
}, 1_800_000);

afterAll(async () => {
  await app?.stop();
});

it('History over 10,000 dictations scrolled end to end', async () => {
  // The back end's share of a page: the command's round trip from the page.
  const ask = await app.eval<number>(
    'main',
    `const t0 = performance.now();
     for (let i = 0; i < 20; i++) await window.orvak.invoke('get_history_entries', { cursor: 9000 - i * 300, limit: 30 });
     return (performance.now() - t0) / 20;`,
  );
  console.log(`get_history_entries round trip from the page: ${ask.toFixed(1)} ms per page of 30`);
  // The scroll outlasts one request of the control socket: it runs in the page and is polled.
  // Rows are counted from the mutations, never by querying the whole list: with thousands of
  // rows loaded a query costs more than a page, and the figure would be the bench's own.
  await app.eval(
    'main',
    `window.__bench = null;
     (async () => {
     for (let i = 0; i < 400 && !document.querySelector('.history-row'); i++) await new Promise((r) => setTimeout(r, 25));
     const page = document.querySelector('.history-page');
     const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
     const rowsIn = (n) => (n.nodeType !== 1 ? 0 : n.classList.contains('history-row') ? 1 : n.getElementsByClassName('history-row').length);
     // Resolves with the rows the next commit added, or 0 after two seconds without one.
     const nextRows = () => new Promise((resolve) => {
       const observer = new MutationObserver((records) => {
         let added = 0;
         for (const record of records) for (const node of record.addedNodes) added += rowsIn(node);
         if (added === 0) return;
         observer.disconnect();
         clearTimeout(timer);
         resolve(added);
       });
       const timer = setTimeout(() => { observer.disconnect(); resolve(0); }, 2000);
       observer.observe(page, { childList: true, subtree: true });
     });
     let rows = document.querySelectorAll('.history-row').length;
     const pages = [];
     const commits = [];
     const start = performance.now();
     for (;;) {
       const sentinel = document.querySelector('.history-page__sentinel');
       if (!sentinel || rows >= ${ENTRIES}) break;
       const t0 = performance.now();
       const added = nextRows();
       sentinel.scrollIntoView();
       const count = await added;
       if (count === 0) break;
       rows += count;
       commits.push(performance.now() - t0);
       await frame();
       pages.push(performance.now() - t0);
     }
     const all = document.querySelectorAll('.history-row');
     const ids = new Set(Array.from(all).map((r) => r.dataset.entryId));
     window.__bench = { pages, commits, total: performance.now() - start, rows: all.length, distinct: ids.size };
     })();`,
  );
  await waitFor(() => app.eval<boolean>('main', 'return window.__bench !== null;'), 'the scroll', 1_800_000);
  const figures = await app.eval<{ pages: number[]; commits: number[]; total: number; rows: number; distinct: number }>('main', 'return window.__bench;');
  const sorted = [...figures.pages].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = figures.pages.reduce((a, b) => a + b, 0) / figures.pages.length;
  console.log(`rows drawn: ${figures.rows} (${figures.distinct} distinct entries); pages loaded: ${figures.pages.length}`);
  console.log(`sentinel to next page drawn: mean ${mean.toFixed(1)} ms, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`);
  console.log(`first 10 pages: ${figures.pages.slice(0, 10).map((p) => p.toFixed(0)).join(', ')} ms; last 10: ${figures.pages.slice(-10).map((p) => p.toFixed(0)).join(', ')} ms`);
  const last = (list: number[]) => list.slice(-30).reduce((a, b) => a + b, 0) / Math.min(30, list.length);
  console.log(`last 30 pages: sentinel to rows in the document ${last(figures.commits).toFixed(1)} ms, to the frame ${last(figures.pages).toFixed(1)} ms`);
  console.log(`whole scroll: ${(figures.total / 1000).toFixed(1)} s`);
}, 1_800_000);
