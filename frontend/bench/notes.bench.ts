// By hand, with the test services running (Xvfb, PulseAudio, session bus) and build-test built
// (orvak, tests/support/history_seed, the stand-in engine):
//   ORVAK_E2E_BINARY=$PWD/../build-test/src/main/orvak node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/notes.bench.ts
// Over 10,000 notes stored through the notes store, in the real main window:
// - the list scrolled end to end while it pages in 80 rows at a time: the most items in the
//   document against the visible rows (target: at most visible + 12), and the gaps between
//   animation frames over the whole scroll (targets: none over 50 ms, p95 within 16.7 ms; the
//   page's clock is rounded to 1 ms, so the figures are read over every frame);
// - the last keystroke of a search to the new rows drawn (target: the 180 ms debounce plus
//   under 150 ms);
// - find in a note of 2,000 segments, from the keystroke to the highlighted frame.
import { afterAll, beforeAll, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { type Orvak } from '../e2e/harness';
import { seedTool } from '../e2e/historySeed';
import { openSection, startPastOnboarding } from '../e2e/mainSetup';
import { seedBulkNotes } from '../e2e/notesSeed';

const NOTES = 10_000;
let app: Orvak;

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms over ${values.length}`;
};

beforeAll(async () => {
  const t0 = Date.now();
  app = await startPastOnboarding((dataDir) => {
    seedBulkNotes(dataDir, NOTES);
    const segments = Array.from({ length: 2000 }, (_, i) => ({
      speaker: i % 2 ? 'them' : 'me',
      start_ms: i * 3000,
      text: `Segment ${i} talks about the budget and the roadmap for the quarter`,
    }));
    execFileSync(seedTool(), ['notes', dataDir], {
      input: JSON.stringify([{ id: 'long-call', title: 'Long call', started_at: Date.now() - 1000, duration_ms: 6_000_000, segments }]),
    });
  });
  console.log(`stored ${NOTES + 1} notes through the notes store and started in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  await openSection(app, 'notetaker');
}, 1_800_000);

afterAll(async () => {
  await app?.stop();
});

it('the list over 10,000 notes scrolled end to end', async () => {
  const figures = await app.eval<{ gaps: number[]; peak: number; most: number; visible: number; capacity: number; held: number; total: number; seconds: number }>(
    'main',
    `for (let i = 0; i < 400 && !document.querySelector('.notes-row'); i++) await new Promise((r) => setTimeout(r, 25));
     const scroller = document.querySelector('.notes-list__scroller');
     const drawnRows = () => scroller.querySelectorAll('.notes-row').length;
     // Rows at least partly inside the viewport.
     const visibleRows = () => {
       const view = scroller.getBoundingClientRect();
       return Array.from(scroller.querySelectorAll('.notes-row')).filter((r) => {
         const box = r.getBoundingClientRect();
         return box.bottom > view.top && box.top < view.bottom;
       }).length;
     };
     let worst = 0;
     let peak = 0;
     let most = 0;
     let visible = 0;
     const gaps = [];
     let last = null;
     const start = performance.now();
     await new Promise((done) => {
       const step = (now) => {
         if (last !== null) gaps.push(now - last);
         last = now;
         const drawn = drawnRows();
         const seen = visibleRows();
         peak = Math.max(peak, drawn);
         if (drawn - seen > worst) [worst, most, visible] = [drawn - seen, drawn, seen];
         const end = scroller.scrollHeight - scroller.clientHeight;
         if (scroller.scrollTop >= end - 1 && !document.querySelector('.notes-list__more') && scroller.scrollHeight > 56 * ${NOTES}) return done();
         if (performance.now() - start > 600000) return done();
         scroller.scrollTop = Math.min(end, scroller.scrollTop + 240);
         requestAnimationFrame(step);
       };
       requestAnimationFrame(step);
     });
     const capacity = Math.ceil(scroller.clientHeight / 56) + 1;
     return { gaps, peak, most, visible, capacity, held: Math.round(scroller.scrollHeight / 56), total: Number((document.querySelector('.notes-toolbar__count') ?? document.querySelector('.nt-tab__count')).textContent), seconds: (performance.now() - start) / 1000 };`,
  );
  console.log(`scrolled ${figures.total} notes (content ${figures.held} rows high) in ${figures.seconds.toFixed(1)} s`);
  console.log(`rows in the document: at most ${figures.peak}; the viewport holds at most ${figures.capacity} rows (limit ${figures.capacity + 12})`);
  console.log(`worst moment: ${figures.most} drawn while ${figures.visible} lay in the viewport`);
  console.log(`frame gaps: ${stats(figures.gaps)}; over 50 ms: ${figures.gaps.filter((g) => g > 50).length}; over 16.7 ms: ${figures.gaps.filter((g) => g > 16.7).length}`);
}, 1_800_000);

it('last keystroke to new rows', async () => {
  const times = await app.eval<number[]>(
    'main',
    `const field = document.querySelector('.notes-search__field');
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const type = (text) => { setter.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); };
     const top = () => { const list = document.querySelector('.notes-list__scroller'); if (list) list.scrollTop = 0; };
     const first = () => (top(), document.querySelector('.notes-row')?.id);
     const out = [];
     for (const word of ['roadmap', 'pricing', 'hiring', 'metrics', 'launch', 'design', 'support', 'budget']) {
       type('');
       for (let i = 0; i < 200 && first() !== 'note-long-call'; i++) await new Promise((r) => setTimeout(r, 10));
       await new Promise((r) => setTimeout(r, 300));
       const before = document.querySelector('.notes-list__content').innerHTML;
       for (let i = 1; i <= word.length; i++) type(word.slice(0, i));
       const t0 = performance.now();
       while (document.querySelector('.notes-list__content')?.innerHTML === before && performance.now() - t0 < 5000) await new Promise((r) => requestAnimationFrame(r));
       out.push(performance.now() - t0);
     }
     type('');
     return out;`,
  );
  console.log(`last keystroke to new rows (180 ms debounce included): ${stats(times)}`);
  console.log(`beyond the debounce: ${stats(times.map((t) => t - 180))}`);
}, 600_000);

it('find in a note of 2,000 segments', async () => {
  const times = await app.eval<[number, number[], ...number[]]>(
    'main',
    `const list = document.querySelector('.notes-list__scroller');
     for (let i = 0; i < 1000 && !document.getElementById('note-long-call'); i++) {
       list.scrollTop = 0;
       await new Promise((r) => setTimeout(r, 25));
     }
     const opened = performance.now();
     document.getElementById('note-long-call').click();
     for (let i = 0; i < 6000 && !document.querySelector('.transcript-block'); i++) await new Promise((r) => setTimeout(r, 10));
     const drawnAfter = performance.now() - opened;
     document.querySelector('.note-detail__tabs button[aria-label="Find in transcript"]').click();
     for (let i = 0; i < 100 && !document.querySelector('.note-find input'); i++) await new Promise((r) => setTimeout(r, 10));
     const field = document.querySelector('.note-find input');
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const out = [];
     for (const word of ['bu', 'budget', 'ro', 'roadmap', 'quarter', 'segment 1']) {
       const t0 = performance.now();
       setter.call(field, word);
       field.dispatchEvent(new Event('input', { bubbles: true }));
       await new Promise((r) => requestAnimationFrame(r));
       out.push(performance.now() - t0);
       await new Promise((r) => setTimeout(r, 100));
     }
     const steps = [];
     for (let i = 0; i < 10; i++) {
       const t0 = performance.now();
       field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
       await new Promise((r) => requestAnimationFrame(r));
       steps.push(performance.now() - t0);
     }
     return [drawnAfter, steps, ...out];`,
  );
  const [drawn, steps, ...keystrokes] = times;
  console.log(`note of 2,000 segments drawn ${drawn.toFixed(0)} ms after the click`);
  console.log(`Enter to the next match drawn: ${stats(steps)}`);
  console.log(`find keystroke to highlighted frame over 2,000 segments: ${stats(keystrokes)}`);
}, 600_000);
