import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../src/i18n/runtime';
import type { CalendarEvent } from '../src/lib/commands';
import { calendarFailureText, checkCalendarLink, maskLink, maskLinks, nextLabelChange, relativeLabel, upcomingMeetings } from '../src/notetaker/upcoming/calendarLogic';
import { NotetakerPage } from '../src/notetaker/page/NotetakerPage';
import { ComingUpCard } from '../src/notetaker/upcoming/ComingUpCard';
import { AddLinkForm } from '../src/notetaker/upcoming/CalendarConnect';
import { CalendarsSection } from '../src/notetaker/settings-window/CalendarsSection';
import type { NotetakerSettings } from '../src/lib/commands';
import { flush } from './renderHook';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';
import { act } from 'react';

const t = i18n.t.bind(i18n) as (key: string, values?: Record<string, unknown>) => string;
const MIN = 60_000;
const NOW = new Date(2026, 5, 10, 9, 0).getTime();
const event = (id: string, startIn: number, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, title: id, start_ms: NOW + startIn, end_ms: NOW + startIn + 30 * MIN, all_day: false, join_url: null, attendees: [], declined: false, ...over,
});

let mounted: RenderedElement | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
});

describe('calendar links', () => {
  it.each([
    ['  WEBCAL://cal.example/a.ics  ', 'https://cal.example/a.ics'],
    ['  webcal://p01.icloud.com/published/2/abc  ', 'https://p01.icloud.com/published/2/abc'],
    [' https://cal.example/b.ics', 'https://cal.example/b.ics'],
    ['HTTP://cal.example/c', 'HTTP://cal.example/c'],
    ['HTTPS://calendar.google.com/x/basic.ics', 'HTTPS://calendar.google.com/x/basic.ics'],
    ['webcals://cal.example/a.ics', null],
    ['ftp://cal.example/a.ics', null],
    ['cal.example', null],
    ['calendar.google.com/x.ics', null],
    ['', null],
  ])('%j is stored as %j', (typed, stored) => {
    expect(checkCalendarLink(typed)).toEqual(stored === null ? { ok: false } : { ok: true, link: stored });
  });

  it.each([
    ['https://calendar.google.com/calendar/ical/abcdef123456/basic.ics', 'calendar.google.com/••••••ic.ics'],
    ['https://calendar.google.com/calendar/ical/secret123/basic.ics/', 'calendar.google.com/••••••ic.ics'],
    ['https://cal.example/feed/secret1234567///', 'cal.example/••••••234567'],
    ['not a url at all, really long', 'not a url at all, re••••••'],
    ['not a url but long enough to cut', 'not a url but long e••••••'],
  ])('%s is shown as %s: only the host and the end of the path', (link, masked) => {
    expect(maskLink(link)).toBe(masked);
  });
});

describe('links that would read the same', () => {
  it('are told apart by their place in the list; a mask of its own stays as it is', () => {
    const links = [
      'https://calendar.google.com/calendar/ical/first-secret/basic.ics',
      'https://cal.example/feed/other.ics',
      'https://calendar.google.com/calendar/ical/second-secret/basic.ics',
      'https://calendar.google.com/calendar/ical/first-secret/basic.ics',
    ];
    expect(maskLinks(links, t)).toEqual([
      'calendar.google.com/••••••ic.ics (link 1)',
      'cal.example/••••••er.ics',
      'calendar.google.com/••••••ic.ics (link 3)',
      'calendar.google.com/••••••ic.ics (link 4)',
    ]);
    expect(maskLinks(links, t).join(' ')).not.toMatch(/secret/);
  });
});

describe('why a link gave nothing', () => {
  it.each([
    ['timeout', null, 'Timeout was reached', "The calendar's server did not answer in time."],
    ['host_not_found', null, "Couldn't resolve host name", "The calendar's server could not be found."],
    ['connection_refused', null, "Couldn't connect to server", "No connection to the calendar's server."],
    ['http_status', 404, 'HTTP 404 Not Found', "The calendar's server answered with error 404."],
    ['too_large', null, 'feed larger than 5 MB', 'The calendar is larger than 5 MB.'],
    ['not_calendar', null, 'not an iCalendar feed', 'The link does not lead to a calendar.'],
    ['web_page', null, 'not an iCalendar feed (the answer is a web page)', 'The link leads to a web page, not to a calendar.'],
    ['bad_link', null, 'not an http, https or webcal link', 'This is not an http, https or webcal link.'],
    ['other', null, 'Number of redirects hit maximum amount', 'Number of redirects hit maximum amount'],
  ] as const)('%s reads in the language of the page', (kind, status, error, text) => {
    expect(calendarFailureText({ url: 'https://x/y.ics', error, kind, status }, t)).toBe(text);
  });

  it('in German', async () => {
    const de = i18n.getFixedT('de') as unknown as (key: string, values?: Record<string, unknown>) => string;
    expect(calendarFailureText({ url: 'x', error: 'Timeout was reached', kind: 'timeout', status: null }, de)).toBe(
      'Der Kalenderserver hat nicht rechtzeitig geantwortet.',
    );
  });
});

describe('upcoming meetings', () => {
  it.each([
    [90 * MIN, 'in 90 min'],
    [150 * MIN, 'in 3 h'],
    [13 * 60 * MIN, null],
    [-30_000, '30 min left'],
    [-(30 * MIN - 5000), '1 min left'],
  ])('a meeting starting in %i ms reads %j', (startIn, label) => {
    expect(relativeLabel(event('m', startIn), NOW, t)).toBe(label);
  });

  it.each([
    ['30 s before the start, at the start', 30_000, 30_000],
    ['90 s before the start, a minute before it', 90_000, 30_000],
    ['just after the start, when a minute less is left', -5000, 30 * MIN - 5000 - 29 * MIN],
  ])('%s: the labels next change %i ms ahead', (_, startIn, changeIn) => {
    expect(nextLabelChange([event('m', startIn)], NOW)).toBe(NOW + changeIn);
  });

  it('without meetings the clock still moves on each minute', () => {
    expect(nextLabelChange([], NOW)).toBe(NOW + MIN);
  });

  it('all-day, ended and the 13th meeting are left out; the rest by start', () => {
    const list = [event('allday', 0, { all_day: true }), event('ended', -40 * MIN), ...Array.from({ length: 13 }, (_, i) => event(`m${12 - i}`, (12 - i) * MIN))];
    const shown = upcomingMeetings(list, NOW).map((e) => e.id);
    expect(shown).toEqual(Array.from({ length: 12 }, (_, i) => `m${i}`));
  });

  it('a day of 6 shows 4 and "Show 2 more"; a declined meeting is struck through, never the lead, and has no start buttons', async () => {
    new FakeBridge().install();
    const events = [event('skipped', 5 * MIN, { declined: true }), ...Array.from({ length: 5 }, (_, i) => event(`m${i}`, (10 + i) * MIN))];
    mounted = await render(<ComingUpCard events={events} now={NOW} disabled={false} onStart={() => {}} />);
    const rows = [...mounted.container.querySelectorAll('.nt-coming-up__row')];
    expect(rows).toHaveLength(4);
    expect(rows[0].className).toContain('--declined');
    expect(rows[0].querySelectorAll('button')).toHaveLength(0);
    expect(mounted.container.querySelector('.nt-coming-up__row--lead')?.getAttribute('data-event')).toBe('m0');
    expect(mounted.text()).toContain('Show 2 more');
    expect(mounted.text()).toContain('in 10 min');
  });
});

describe('the add-link form', () => {
  it('rejects a bad link without sending it, clears after a stored one and keeps the text after a failure', async () => {
    const added: string[] = [];
    let answer = true;
    mounted = await render(<AddLinkForm add={async (link) => (added.push(link), answer)} />);
    const field = mounted.container.querySelector<HTMLInputElement>('[data-calendar-link]')!;
    const type = (value: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, value);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('ftp://x');
    await click(mounted.container.querySelector('[data-calendar-add]'));
    expect(mounted.text()).toContain('does not look like a calendar link');
    expect(added).toEqual([]);
    await type('webcal://cal.example/x.ics');
    expect(mounted.text()).not.toContain('does not look like');
    answer = false;
    await click(mounted.container.querySelector('[data-calendar-add]'));
    expect(field.value).toBe('webcal://cal.example/x.ics');
    answer = true;
    await click(mounted.container.querySelector('[data-calendar-add]'));
    expect(added).toEqual(['https://cal.example/x.ics', 'https://cal.example/x.ics']);
    expect(field.value).toBe('');
  });
});

describe('a calendar link that gives nothing', () => {
  const GOOD = 'https://cal.example/feed/good-secret-1/basic.ics';
  const BAD = 'https://cal.example/feed/bad-secret-22/basic.ics';

  it('shows its reason beside it in the Calendars section until a refresh fetches it well', async () => {
    const bridge = new FakeBridge().install();
    let errors = [{ url: BAD, error: 'HTTP 404 Not Found', kind: 'http_status', status: 404 }];
    bridge.answers.set('notetaker_calendar_errors', { run: () => errors });
    const settings = { calendar_urls: [GOOD, BAD] } as unknown as NotetakerSettings;
    mounted = await render(<CalendarsSection settings={settings} save={async () => true} onCalendarChanged={() => {}} />);
    await flush();
    const shown = [...mounted.container.querySelectorAll('[data-calendar-error]')];
    expect(shown.map((e) => [e.getAttribute('data-calendar-error'), e.textContent])).toEqual([["1", "Couldn't fetch this calendar: The calendar's server answered with error 404."]]);
    expect(mounted.text()).not.toContain('bad-secret-22');

    errors = [];
    await act(async () => bridge.fire('notetaker-calendar', []));
    await flush();
    expect(mounted.container.querySelector('[data-calendar-error]')).toBeNull();
    expect(bridge.argsOf('notetaker_calendar_errors')).toHaveLength(2);
  });

  it('without links nothing is asked', async () => {
    const bridge = new FakeBridge().install();
    const settings = { calendar_urls: [] } as unknown as NotetakerSettings;
    mounted = await render(<CalendarsSection settings={settings} save={async () => true} onCalendarChanged={() => {}} />);
    await act(async () => bridge.fire('notetaker-calendar', []));
    await flush();
    expect(bridge.argsOf('notetaker_calendar_errors')).toEqual([]);
  });
});
