// By hand, with the test services running and build-test built (see pages.bench.ts):
//   ORVAK_E2E_BINARY=$PWD/../build-test/src/main/orvak node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/notetakerWindows.bench.ts
// The notetaker's three windows in the real application, on a PulseAudio of the bench's own
// (silence on the microphone) and the stand-in engine:
// - First render of the popup, panel and widget pages: from a reload's navigation start to the
//   element each page draws from its first answer, median of ten after a warm-up, beside the
//   main page's target (under 300 ms). The popup draws .nt-popup once notetaker_popup_data has
//   answered with the reminder of a calendar meeting served over 127.0.0.1; the panel draws
//   .nt-panel at once and the meeting's title once notetaker_live_state has answered; the
//   widget draws .nt-bar at once and the recording's time once a status came (its answer or a
//   "notetaker-status", whichever is first). Each figure ends at the commit of that element to
//   the document. The three windows are shown here (the popup by the reminder, the panel and
//   the widget by the recording), so the next animation frame after the commit and the first
//   contentful paint are printed too; a hidden view would paint no frames.
// - Event delivery in the widget while the meeting records: the bench sends, through
//   shell_emit, "notetaker-mic-level" at 31/s to the widget and "notetaker-status" at 4/s to
//   every window for 10 s, beside the back end's own status at 4/s. It prints how many of the
//   sent events the page received, how many it drew (each value seen in the document: a level
//   that a newer one replaced before React rendered is received but not drawn, as it should
//   be), and the gaps between animation frames during the run (p50, p95, max, frames over
//   50 ms).
import { afterAll, beforeAll, it } from 'vitest';
import { CalendarFeed } from '../e2e/calendarFeed';
import { Orvak, waitFor, windowChecks } from '../e2e/harness';
import { startPastOnboarding } from '../e2e/mainSetup';
import { PrivatePulse } from '../e2e/privatePulse';

const MAIN_TARGET_MS = 300;
const TITLE = 'Bench sync';
let app: Orvak;
let pulse: PrivatePulse;
let feed: CalendarFeed;

const { visible } = windowChecks(() => app, 'notetakerWindowsBench');

beforeAll(async () => {
  // One meeting a little less than ten minutes ahead: its reminder is due at once.
  const start = Date.now() + 10 * 60_000 - 20_000;
  feed = await CalendarFeed.start([{ uid: 'bench-reminder@bench', title: 'Bench reminder', start, end: start + 30 * 60_000 }]);
  pulse = await PrivatePulse.start();
  app = await startPastOnboarding(undefined, { PULSE_SERVER: pulse.server });
  const settings = await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings');
  await app.invoke('main', 'notetaker_save_settings', {
    settings: { ...settings, popup_enabled: true, popup_lead_seconds: 600, consent_acknowledged: true, calendar_urls: [feed.url('/bench.ics')] },
  });
  await app.invoke('main', 'notetaker_refresh_calendar');
});
afterAll(async () => {
  await app?.stop();
  await pulse?.stop();
  await feed?.close();
});

/** Starts the meeting unless one records; waits for the shown panel and widget pages. */
async function recording(): Promise<{ meeting_id: string; title: string }> {
  type Status = { state: string; meeting_id: string; title: string };
  if ((await app.invoke<Status>('main', 'notetaker_status')).state !== 'recording') await app.invoke('main', 'notetaker_start', { title: TITLE });
  for (const label of ['notetaker_panel', 'notetaker_widget']) {
    await waitFor(() => visible(label), `the window ${label} shown`);
    await app.waitForPage(label);
  }
  return app.invoke<Status>('main', 'notetaker_status');
}

interface Marks {
  root: number;
  filled: number;
  frame: number | null;
  paint: number | null;
  visible: boolean;
}

/**
 * Navigation start to `root` committed and to `filled` (a script expression) true, for the
 * warm-up load and ten reloads of the window's page; the ten reloads answered.
 */
async function firstRenders(label: string, root: string, filled: string): Promise<Marks[]> {
  await app.initScript(
    label,
    `window.__marks = { root: null, filled: null, frame: null };
     const marks = window.__marks;
     const check = () => {
       const now = performance.now();
       if (marks.root === null && document.querySelector(${JSON.stringify(root)})) {
         marks.root = now;
         requestAnimationFrame(() => { marks.frame = performance.now(); });
       }
       if (marks.filled === null && marks.root !== null && (${filled})) marks.filled = now;
       return marks.filled !== null;
     };
     new MutationObserver((_, observer) => { if (check()) observer.disconnect(); })
       .observe(document, { childList: true, subtree: true, characterData: true });`,
  );
  const runs: Marks[] = [];
  for (let i = 0; i < 11; i++) {
    if (i > 0) await app.eval(label, 'window.__old = true; location.reload();').catch(() => {});
    let marks: Marks | null = null;
    await waitFor(async () => {
      marks = await app
        .eval<Marks | null>(
          label,
          `const m = window.__marks;
           if (window.__old || !m || m.filled === null) return null;
           const shown = document.visibilityState === 'visible';
           if (shown && m.frame === null) return null;
           const paint = performance.getEntriesByName('first-contentful-paint')[0];
           return { root: m.root, filled: m.filled, frame: m.frame, paint: paint ? paint.startTime : null, visible: shown };`,
        )
        .catch(() => null);
      return marks !== null;
    }, `the first render of ${label}`);
    if (i > 0) runs.push(marks!);
  }
  return runs;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const spread = (values: number[]) =>
  `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;

function printRenders(name: string, root: string, filledWhat: string | null, runs: Marks[]): void {
  const parts = [`${name} page (${runs.every((r) => r.visible) ? 'shown' : 'hidden'}): navigation start to ${root} committed ${spread(runs.map((r) => r.root))}`];
  if (filledWhat) parts.push(`to ${filledWhat} ${spread(runs.map((r) => r.filled))}`);
  const frames = runs.map((r) => r.frame).filter((v): v is number => v !== null);
  if (frames.length === runs.length) parts.push(`to the next frame ${spread(frames)}`);
  const paints = runs.map((r) => r.paint).filter((v): v is number => v !== null);
  parts.push(paints.length === runs.length ? `first contentful paint ${spread(paints)}` : `first contentful paint in ${paints.length} of ${runs.length} loads`);
  console.log(`${parts.join('; ')} (target: under the main page's ${MAIN_TARGET_MS} ms)`);
}

it('popup page: navigation start to the reminder drawn', async () => {
  await waitFor(() => visible('notetaker_popup'), 'the reminder popup', 90_000);
  await app.waitForPage('notetaker_popup');
  const runs = await firstRenders('notetaker_popup', ".nt-popup[data-popup-kind='reminder']", 'true');
  printRenders('popup', '.nt-popup (the reminder from its first answer)', null, runs);
});

it('panel page: navigation start to the panel and the meeting title', async () => {
  const meeting = await recording();
  const runs = await firstRenders('notetaker_panel', '.nt-panel', `document.querySelector('.nt-panel__title')?.textContent === ${JSON.stringify(meeting.title)}`);
  printRenders('panel', '.nt-panel', "the meeting's title (its first answer)", runs);
});

it('widget page: navigation start to the bar and the recording time', async () => {
  await recording();
  // The time is read as the bar shows it: on a side edge its parts stand one per line.
  const runs = await firstRenders(
    'notetaker_widget',
    '.nt-bar',
    `(() => { const clock = document.querySelector('[data-bar-clock]');
              return !!clock && /[1-9]/.test(clock.textContent); })()`,
  );
  printRenders('widget', '.nt-bar', 'the recording time (its first status)', runs);
});

interface Delivery {
  mic: number;
  status: number;
  otherMic: number;
  otherStatus: number;
  drawnMic: number;
  drawnStatus: number;
  gaps: number[];
  visible: boolean;
}

// Our status events tell themselves apart by their time: ten hours and the event's number in
// seconds. Our levels climb by 0.0025 from one event to the next, a step the meter draws.
const STATUS_BASE_MS = 36_000_000;
const levelOf = (i: number) => Math.round((i + 1) * 25) / 10_000;

it('widget page: "notetaker-mic-level" at 31/s and "notetaker-status" at 4/s for 10 s', async () => {
  const meeting = await recording();
  await app.eval(
    'notetaker_widget',
    `const d = window.__delivery = { mic: 0, status: 0, otherMic: 0, otherStatus: 0, meters: new Set(), clocks: new Set(), frames: [], running: true };
     window.orvak.listen('notetaker-mic-level', (e) => {
       if (typeof e.payload === 'number' && Math.round(e.payload * 10000) % 25 === 0 && e.payload > 0) d.mic++; else d.otherMic++;
     });
     window.orvak.listen('notetaker-status', (e) => { if (e.payload && e.payload.elapsed_ms >= ${STATUS_BASE_MS}) d.status++; else d.otherStatus++; });
     const meter = () => Array.from(document.querySelectorAll('.nt-bar .orvak-ember-dot')).map((dot) => dot.getAttribute('style')).join('|');
     const clock = () => {
       const c = document.querySelector('[data-bar-clock]');
       if (!c) return '';
       return c.children.length ? Array.from(c.children).map((p) => p.textContent).join(':') : c.textContent;
     };
     d.before = meter();
     d.observer = new MutationObserver(() => {
       const m = meter();
       if (m !== d.before) d.meters.add(m);
       const c = clock();
       if (c.startsWith('10:')) d.clocks.add(c);
     });
     d.observer.observe(document.querySelector('.nt-bar'), { subtree: true, childList: true, characterData: true, attributes: true });
     const frame = (t) => { if (!d.running) return; d.frames.push(t); requestAnimationFrame(frame); };
     requestAnimationFrame(frame);`,
  );

  const status = (i: number) => ({
    state: 'recording', meeting_id: meeting.meeting_id, title: meeting.title, elapsed_ms: STATUS_BASE_MS + i * 1000,
    mic_level: 0, system_level: 0, processing: [], auto_stop_at_ms: null, paused: false,
  });
  const micTotal = 310;
  const statusTotal = 40;
  const micPeriod = 1000 / 31;
  const statusPeriod = 250;
  let mic = 0;
  let sentStatus = 0;
  const t0 = Date.now();
  while (mic < micTotal || sentStatus < statusTotal) {
    const nextMic = mic < micTotal ? t0 + mic * micPeriod : Infinity;
    const nextStatus = sentStatus < statusTotal ? t0 + sentStatus * statusPeriod : Infinity;
    const at = Math.min(nextMic, nextStatus);
    if (at > Date.now()) await new Promise((r) => setTimeout(r, at - Date.now()));
    if (nextMic <= nextStatus)
      await app.invoke('main', 'shell_emit', { event: 'notetaker-mic-level', payload: levelOf(mic++), target: { kind: 'AnyLabel', label: 'notetaker_widget' } });
    else await app.invoke('main', 'shell_emit', { event: 'notetaker-status', payload: status(sentStatus++) });
  }
  const sendMs = Date.now() - t0;

  // Everything sent has reached the page, or nothing more came for five seconds.
  let last = -1;
  let quietSince = Date.now();
  await waitFor(async () => {
    const got = await app.eval<number>('notetaker_widget', 'return window.__delivery.mic + window.__delivery.status;');
    if (got !== last) [last, quietSince] = [got, Date.now()];
    return got >= micTotal + statusTotal || Date.now() - quietSince > 5000;
  }, 'the events in the widget');
  const d = await app.eval<Delivery>(
    'notetaker_widget',
    `const d = window.__delivery;
     d.running = false;
     d.observer.disconnect();
     const gaps = d.frames.slice(1).map((t, i) => t - d.frames[i]);
     return { mic: d.mic, status: d.status, otherMic: d.otherMic, otherStatus: d.otherStatus, drawnMic: d.meters.size, drawnStatus: d.clocks.size,
              gaps, visible: document.visibilityState === 'visible' };`,
  );

  console.log(
    `widget events over ${(sendMs / 1000).toFixed(1)} s (window ${d.visible ? 'shown' : 'hidden'}): ` +
      `"notetaker-mic-level" received ${d.mic}/${micTotal} sent, drawn ${d.drawnMic}; ` +
      `"notetaker-status" received ${d.status}/${statusTotal} sent, drawn ${d.drawnStatus}; ` +
      `meanwhile from the back end ${d.otherStatus} statuses and ${d.otherMic} levels`,
  );
  if (d.gaps.length === 0) {
    console.log('widget frames: none (no animation frame ran)');
    return;
  }
  const gaps = [...d.gaps].sort((a, b) => a - b);
  const at = (q: number) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))].toFixed(1);
  const long = gaps.filter((g) => g > 50).length;
  console.log(`widget frames: ${gaps.length + 1} frames, gap p50 ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms; ${long} long frames (over 50 ms)`);
});
