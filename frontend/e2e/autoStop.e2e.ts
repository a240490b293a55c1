// The call-ended countdown in the real application: a meeting started from the coming-up card
// for a calendar event that ends a few seconds later, with nothing heard from the other side,
// counts as over a minute after the event's end. For the last 15 s the live panel and the
// Zunth Bar count down; each press of "Keep recording" (in the bar, then in the panel's banner)
// reaches the back end once and ends the countdown in both windows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CalendarFeed } from './calendarFeed';
import { Orvak, waitFor, windowChecks } from './harness';
import { openSection, startPastOnboarding } from './mainSetup';
import { PrivatePulse } from './privatePulse';
import { recordCommands, sentCommands } from './sentCommands';
import { clickElement, clickElementIn, windowOf } from './x11';

const SUITE = 'autoStop';
// The countdown comes about 45 s after the event's end: well inside this.
const COUNTDOWN_WAIT_MS = 120_000;
let app: Orvak;
let pulse: PrivatePulse;
let feed: CalendarFeed;

const { inPage, until, shot, visible } = windowChecks(() => app, SUITE);
const status = () => app.invoke<{ state: string; title: string | null; auto_stop_at_ms: number | null }>('main', 'notetaker_status');

const BANNER = '.nt-autostop';
const BAR_COUNT = '[data-bar-count]';
const BAR_KEEP = 'button[aria-label="Keep recording"]';
/** The seconds a window shows ("Stopping in 12s" or "12s"), or null without a countdown. */
const shownSeconds = (label: string, selector: string) =>
  inPage<number | null>(label, `const m = /(\\d+)s$/.exec(document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''); return m ? Number(m[1]) : null;`);
/** The keep requests a window sent, and any press of the bar's own that came with them. */
const keeps = (label: string) => sentCommands(app, label, ['notetaker_keep_recording', 'notetaker_toggle_panel', 'shell_window_start_dragging']);

async function waitForCountdown(): Promise<void> {
  await waitFor(async () => (await status()).auto_stop_at_ms !== null, 'the back end counting down', COUNTDOWN_WAIT_MS);
  await until('notetaker_panel', `return !!document.querySelector(${JSON.stringify(BANNER)});`, 'the panel counting down');
  await until('notetaker_widget', `return !!document.querySelector(${JSON.stringify(BAR_COUNT)});`, 'the bar counting down');
}

/** Both windows' counts go down from where they are. */
async function expectCountingDown(): Promise<void> {
  const first = { panel: await shownSeconds('notetaker_panel', '.nt-autostop-count'), bar: await shownSeconds('notetaker_widget', BAR_COUNT) };
  expect(first.panel).toBeGreaterThan(0);
  expect(first.panel).toBeLessThanOrEqual(15);
  expect(first.bar).toBeGreaterThan(0);
  await waitFor(async () => {
    const panel = await shownSeconds('notetaker_panel', '.nt-autostop-count');
    const bar = await shownSeconds('notetaker_widget', BAR_COUNT);
    return panel !== null && bar !== null && panel < first.panel! && bar < first.bar!;
  }, 'both counts going down', 10_000);
}

async function expectCountdownEnded(): Promise<void> {
  await waitFor(async () => (await status()).auto_stop_at_ms === null, 'the countdown cleared');
  await until('notetaker_panel', `return !document.querySelector(${JSON.stringify(BANNER)});`, 'the banner gone');
  await until('notetaker_widget', `return !document.querySelector(${JSON.stringify(BAR_COUNT)}) && !!document.querySelector('[data-bar-clock]');`, 'the bar time back');
  expect((await status()).state).toBe('recording');
}

beforeAll(async () => {
  feed = await CalendarFeed.start();
  pulse = await PrivatePulse.start();
  app = await startPastOnboarding(undefined, { PULSE_SERVER: pulse.server });
  // "Stop when the call ends" is on from the start.
  const settings = await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings');
  expect(settings.auto_stop).toBe(true);
  await app.invoke('main', 'notetaker_save_settings', { settings: { ...settings, consent_acknowledged: true, calendar_urls: [feed.url('/stand-up.ics')] } });
  await openSection(app, 'notetaker');
});
afterAll(async () => {
  await app?.invoke('main', 'notetaker_stop').catch(() => {});
  await app?.stop();
  await pulse?.stop();
  await feed?.close();
});

describe('the call-ended countdown', () => {
  it('a meeting started for an event that then ends counts down in the panel and the bar; Keep in the bar is sent once and ends both', { timeout: 240_000 }, async () => {
    const now = Date.now();
    feed.events = [{ uid: 'stand-up@e2e', title: 'Stand-up', start: now - 10 * 60_000, end: now + 15_000 }];
    await app.invoke('main', 'notetaker_refresh_calendar');
    await until('main', "return document.querySelector('[data-coming-up]')?.textContent.includes('Stand-up') ?? false;", 'the event in the coming-up card');
    await clickElement(app, 'main', 'Orvak', '[data-coming-up] [data-event] button');
    await waitFor(async () => (await status()).state === 'recording', 'the recording');
    expect((await status()).title).toBe('Stand-up');

    await waitFor(async () => (await visible('notetaker_panel')) && (await visible('notetaker_widget')), 'the panel and the bar');
    await app.waitForPage('notetaker_panel');
    await app.waitForPage('notetaker_widget');
    await recordCommands(app, 'notetaker_panel');
    await recordCommands(app, 'notetaker_widget');

    await waitForCountdown();
    await expectCountingDown();
    expect(await inPage('notetaker_panel', `return document.querySelector(${JSON.stringify(BANNER)}).innerText;`)).toContain('Call ended?');
    await shot('notetaker_panel', 'panel-countdown');
    // The back end widens the bar for its keep button.
    await until('notetaker_widget', `return !!document.querySelector(${JSON.stringify(BAR_KEEP)});`, 'the keep button in the bar');
    await shot('notetaker_widget', 'bar-countdown');

    await clickElementIn(app, 'notetaker_widget', await windowOf(app, 'notetaker_widget'), BAR_KEEP);
    await expectCountdownEnded();
    expect(await keeps('notetaker_widget')).toEqual(['notetaker_keep_recording']);
    expect(await keeps('notetaker_panel')).toEqual([]);
    await shot('notetaker_panel', 'panel-kept');
    await shot('notetaker_widget', 'bar-kept');
  });

  it('the next countdown ends with "Keep recording" in the panel\'s banner, sent once', { timeout: 240_000 }, async () => {
    await recordCommands(app, 'notetaker_panel');
    await recordCommands(app, 'notetaker_widget');
    // Keeping restarts the quiet clock: the call counts as over again a minute later.
    await waitForCountdown();
    await expectCountingDown();
    await shot('notetaker_panel', 'panel-countdown-again');
    await clickElementIn(app, 'notetaker_panel', await windowOf(app, 'notetaker_panel'), `${BANNER} button`);
    await expectCountdownEnded();
    expect(await keeps('notetaker_panel')).toEqual(['notetaker_keep_recording']);
    expect(await keeps('notetaker_widget')).toEqual([]);
    await shot('notetaker_panel', 'panel-kept-again');
  });
});
