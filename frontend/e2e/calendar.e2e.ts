// A calendar in the real application: a small .ics served over 127.0.0.1 whose meeting starts
// in about ten minutes. The link is added on the notetaker page's upcoming side (and never
// shown there in full), the meeting fills the coming-up card and the upcoming list, and the
// reminder popup's "Start notes" starts recording it. A feed that fails shows its reason beside
// the link on the upcoming side and in the settings window until a refresh fetches it well.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CalendarFeed } from './calendarFeed';
import { Orvak, waitFor, windowChecks } from './harness';
import { openNotetakerSettings, openSection, startPastOnboarding } from './mainSetup';
import { PrivatePulse } from './privatePulse';

const SUITE = 'calendar';
const SECRET = 'k3y9secretpath';
let app: Orvak;
let pulse: PrivatePulse;
let feed: CalendarFeed;
let feedUrl = '';
let start = 0;

// The minute counts a countdown to the meeting may show while `read` runs: the page rounds the
// time left to whole minutes (the card and the popup may round differently), and a busy machine
// may take minutes to get this far.
async function minutesShownDuring<T>(read: () => Promise<T>): Promise<{ value: T; minutes: number[] }> {
  const before = Math.ceil((start - Date.now()) / 60_000);
  const value = await read();
  const after = Math.floor((start - Date.now()) / 60_000);
  const minutes: number[] = [];
  for (let m = Math.max(1, after); m <= before; m++) minutes.push(m);
  return { value, minutes };
}

const { inPage, until, shot, visible } = windowChecks(() => app, SUITE);

beforeAll(async () => {
  // Ten minutes ahead less a little, so that a ten-minute reminder is due at once.
  start = Date.now() + 10 * 60_000 - 20_000;
  feed = await CalendarFeed.start([
    { uid: 'design-sync@e2e', title: 'Design sync', start, end: start + 30 * 60_000, attendees: [{ name: 'Ana Lima', email: 'ana@example.com' }] },
  ]);
  feedUrl = feed.url(`/calendar/${SECRET}/basic.ics`);
  pulse = await PrivatePulse.start();
  app = await startPastOnboarding(undefined, { PULSE_SERVER: pulse.server });
  const settings = await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings');
  await app.invoke('main', 'notetaker_save_settings', { settings: { ...settings, popup_enabled: true, popup_lead_seconds: 600, consent_acknowledged: true } });
  await openSection(app, 'notetaker');
});
afterAll(async () => {
  await app?.stop();
  await pulse?.stop();
  await feed?.close();
});

describe('a calendar', () => {
  it('a link added on the upcoming side shows its meeting in the coming-up card and the list, never the link itself', async () => {
    await inPage('main', "Array.from(document.querySelectorAll('[role=tab]')).find((t) => t.textContent.startsWith('Upcoming')).click();");
    await until('main', "return !!document.querySelector('[data-calendar-connect]');", 'the connection section');
    await shot('main', 'connect');
    await inPage(
      'main',
      `const field = document.querySelector('[data-calendar-link]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, ${JSON.stringify(`  ${feedUrl}  `)});
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await inPage('main', "document.querySelector('[data-calendar-add]').click();");
    await until('main', "return !!document.querySelector('[data-upcoming-list] [data-event]');", 'the upcoming list');
    await until('main', "return document.querySelector('[data-coming-up]')?.textContent.includes('Design sync') ?? false;", 'the coming-up card');
    const { value: text, minutes } = await minutesShownDuring(() => inPage<string>('main', 'return document.body.innerText;'));
    expect(text).toContain('Coming up');
    expect(minutes.some((m) => text.includes(`in ${m} min`))).toBe(true);
    expect(text).not.toContain(SECRET);
    const stored = await app.invoke<{ calendar_urls: string[] }>('main', 'notetaker_get_settings');
    expect(stored.calendar_urls).toEqual([feedUrl]);
    await shot('main', 'coming-up');
  });

  it('the meeting raises a reminder popup whose "Start notes" starts recording it', async () => {
    await waitFor(() => visible('notetaker_popup'), 'the reminder popup');
    await app.waitForPage('notetaker_popup');
    await until('notetaker_popup', "return document.querySelector('[data-popup-kind]')?.dataset.popupKind === 'reminder';", 'the reminder');
    expect(await inPage('notetaker_popup', "return document.querySelector('[data-popup-title]').textContent;")).toBe('Design sync');
    const caption = await minutesShownDuring(() => inPage<string>('notetaker_popup', "return document.querySelector('[data-popup-caption]').textContent;"));
    expect(caption.minutes.map((m) => `In ${m} min`)).toContain(caption.value);
    await shot('notetaker_popup', 'reminder');
    await inPage('notetaker_popup', "Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Start notes').click();");
    await waitFor(async () => (await app.invoke<{ state: string; title: string | null }>('main', 'notetaker_status')).state === 'recording', 'the recording');
    expect((await app.invoke<{ title: string | null }>('main', 'notetaker_status')).title).toBe('Design sync');
    await waitFor(async () => !(await visible('notetaker_popup')), 'the popup gone');
    await until('main', "return document.querySelector('[data-recording-strip]')?.textContent.includes('Design sync') ?? false;", 'the strip');
    expect(await inPage('main', "return !!document.querySelector('[data-coming-up]');")).toBe(false);
    await app.invoke('main', 'notetaker_stop');
  });

  it('a feed that fails shows its reason beside the link on the upcoming side and in the settings, until a good fetch', async () => {
    const notice = "return document.querySelector('[data-calendar-errors]')?.textContent ?? '';";
    feed.status = 404;
    await inPage('main', "Array.from(document.querySelectorAll('[role=tab]')).find((t) => t.textContent.startsWith('Upcoming')).click();");
    await until('main', "return !!document.querySelector('[aria-label=\"Refresh calendar\"]');", 'the refresh button');
    await inPage('main', "document.querySelector('[aria-label=\"Refresh calendar\"]').click();");
    await until('main', `return (() => { ${notice} })().includes('error 404');`, 'the reason on the upcoming side');
    expect(await inPage<string>('main', notice)).toBe(
      "127.0.0.1:" + new URL(feedUrl).port + "/••••••ic.icsCouldn't fetch this calendar: The calendar's server answered with error 404.",
    );
    expect(await inPage<string>('main', 'return document.body.innerText;')).toContain('No upcoming meetings.');
    await shot('main', 'feed-failed');

    await openNotetakerSettings(app, 'calendars');
    await until('main', "return !!document.querySelector('.nt-settings [data-calendar-error=\"0\"]');", 'the reason in the settings');
    expect(await inPage('main', "return document.querySelector('.nt-settings [data-calendar-error=\"0\"]').textContent;")).toBe(
      "Couldn't fetch this calendar: The calendar's server answered with error 404.",
    );
    expect(await inPage<boolean>('main', `return document.querySelector('.nt-settings').outerHTML.includes(${JSON.stringify(SECRET)});`)).toBe(false);
    await shot('main', 'feed-failed-settings');

    feed.status = 200;
    await app.invoke('main', 'notetaker_refresh_calendar');
    await until('main', "return !document.querySelector('.nt-settings [data-calendar-error]');", 'the reason gone from the settings');
    await inPage('main', "document.querySelector('[data-settings-close]').click();");
    await until('main', "return !document.querySelector('[data-calendar-errors]') && !!document.querySelector('[data-upcoming-list] [data-event]');", 'the meeting back on the upcoming side');
  });
});
