import { describe, expect, it } from 'vitest';
import {
  dayLabel,
  formatClock,
  formatDuration,
  formatTimeRange,
  groupByDay,
  initials,
  meetingCountdown,
  speakerLabel,
} from '../src/lib/format';
import { i18n } from '../src/i18n/runtime';

// Day arithmetic is local: a zone with daylight saving time shows the 23- and 25-hour days.
// Set before the tables below are built.
process.env.TZ = 'Europe/Berlin';

const t = i18n.t.bind(i18n) as (key: string, values?: Record<string, unknown>) => string;
const local = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
    [-5_000, '00:00'],
  ])('%d ms is %s', (ms, text) => expect(formatClock(ms)).toBe(text));
});

describe('formatDuration', () => {
  it.each([
    [0, '<1 min'],
    [29_999, '<1 min'],
    [30_000, '1 min'],
    [90_000, '2 min'],
    [3_569_999, '59 min'],
    [3_570_000, '1 h 0 min'],
    [3_690_000, '1 h 2 min'],
  ])('%d ms is %s', (ms, text) => expect(formatDuration(ms, t)).toBe(text));
});

describe('dayLabel', () => {
  it.each([
    // now, then, label: across the spring change (29 March, 23 hours) and the autumn one
    // (25 October, 25 hours), at both ends of the day.
    [local(2026, 3, 30, 0, 30), local(2026, 3, 29, 23, 30), 'Yesterday'],
    [local(2026, 3, 29, 0, 5), local(2026, 3, 30, 23, 55), 'Tomorrow'],
    [local(2026, 3, 29, 0, 5), local(2026, 3, 29, 23, 55), 'Today'],
    [local(2026, 10, 25, 23, 55), local(2026, 10, 26, 0, 5), 'Tomorrow'],
    [local(2026, 10, 26, 0, 5), local(2026, 10, 25, 0, 5), 'Yesterday'],
  ])('now %d, time %d: %s', (now, time, label) => expect(dayLabel(time, now, t, 'en-GB')).toBe(label));

  // Other days are written in the locale's own convention, which is whatever the ICU data of
  // the running engine says (its punctuation differs between versions): the label is what the
  // same date request gives, and it names the weekday.
  it.each([
    ['en-GB', local(2026, 10, 25, 12), local(2026, 10, 27, 9), 'Tuesday'],
    ['en-GB', local(2026, 3, 30, 12), local(2026, 3, 27, 23, 30), 'Friday'],
    ['de', local(2026, 10, 20), local(2026, 10, 27), 'Dienstag'],
    ['fr', local(2026, 10, 20), local(2026, 10, 27), 'mardi'],
  ])('in %s, now %d, time %d is the weekday %s with day and month', (locale, now, time, weekday) => {
    const label = dayLabel(time, now, t, locale);
    expect(label).toBe(new Date(time).toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'short' }));
    expect(label).toContain(weekday);
    expect(label).toContain(String(new Date(time).getDate()));
  });
});

describe('groupByDay', () => {
  it('groups consecutive items of one day and opens a new group when a day comes back', () => {
    const items = [local(2026, 3, 30, 9), local(2026, 3, 30, 17), local(2026, 3, 31, 8), local(2026, 3, 30, 23)];
    const groups = groupByDay(items, (x) => x);
    expect(groups).toEqual([
      { key: local(2026, 3, 30, 0), time: items[0], items: [items[0], items[1]] },
      { key: local(2026, 3, 31, 0), time: items[2], items: [items[2]] },
      { key: local(2026, 3, 30, 0), time: items[3], items: [items[3]] },
    ]);
    expect(groupByDay([], (x: number) => x)).toEqual([]);
  });
});

describe('initials', () => {
  it.each([
    ['ada lovelace', 'AL'],
    ['Grace Brewster Hopper', 'GB'],
    ['Ada Lovelace <ada@example.com>', 'AL'],
    ['ada.lovelace@example.com', 'AL'],
    ['<ada@example.com>', '?'],
    ['jürgen', 'JÜ'],
    ['Ögedei', 'ÖG'],
    ['李小龙', '李小'],
    ['𝒜da', '𝒜D'],
    ['😀 Ada Lovelace', 'AL'],
    ['?!... --', '?'],
    ['', '?'],
  ])('%j gives %s', (name, expected) => expect(initials(name)).toBe(expected));
});

describe('speakerLabel', () => {
  it.each([
    ['me', 'You'],
    ['  them ', 'Them'],
    ['', 'Speaker'],
    ['   ', 'Speaker'],
    ['  Ada Lovelace ', 'Ada Lovelace'],
    ['Them', 'Them'],
    ['them2', 'them2'],
  ])('%j is %s', (speaker, label) => expect(speakerLabel(speaker, t)).toBe(label));
});

describe('meetingCountdown', () => {
  const now = local(2026, 5, 4, 10);
  const min = 60_000;
  it.each([
    ['30 s ahead', now + 30_000, now + 30 * min, { kind: 'in', minutes: 1 }],
    ['119 min ahead', now + 119 * min, now + 130 * min, { kind: 'in', minutes: 119 }],
    ['120 min ahead', now + 120 * min, now + 130 * min, { kind: 'inHours', hours: 2 }],
    ['3 h ahead', now + 180 * min, now + 240 * min, { kind: 'inHours', hours: 3 }],
    ['2 h 31 min ahead', now + 151 * min, now + 200 * min, { kind: 'inHours', hours: 3 }],
    ['12 h ahead', now + 720 * min, now + 780 * min, { kind: 'none' }],
    ['starting now', now, now + 25 * min, { kind: 'left', minutes: 25 }],
    ['10 s left', now - 50 * min, now + 10_000, { kind: 'left', minutes: 1 }],
    ['just over', now - 30 * min, now, { kind: 'none' }],
  ])('%s', (_what, start, end, expected) => expect(meetingCountdown(start, end, now)).toEqual(expected));
});

describe('times of day', () => {
  it('joins two times with " - " in the locale', () => {
    expect(formatTimeRange(local(2026, 5, 4, 9, 5), local(2026, 5, 4, 14, 30), 'de')).toBe('9:05 - 14:30');
    // The blank before AM and PM is a space or a narrow no-break space, by the engine's ICU data.
    const time = (ms: number) => new Date(ms).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
    const range = formatTimeRange(local(2026, 5, 4, 9, 5), local(2026, 5, 4, 14, 30), 'en-US');
    expect(range).toBe(`${time(local(2026, 5, 4, 9, 5))} - ${time(local(2026, 5, 4, 14, 30))}`);
    expect(range).toMatch(/^9:05\s?AM - 2:30\s?PM$/u);
  });
});
