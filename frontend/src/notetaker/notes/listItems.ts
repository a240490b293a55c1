// What the notes list draws: day headings or meeting series over the rows, the fixed item
// heights and their running offsets, and which items a scroll position puts in the document.
import type { NoteRow } from '../../lib/commands';
import { formatDate, formatTimeOfDay, initials, localMidnight, type Translate } from '../../lib/format';

const DAY_MS = 86_400_000;

export const HEADER_HEIGHT = 32;
export const SERIES_HEIGHT = 48;
export const ROW_HEIGHT = 56;
export const SNIPPET_ROW_HEIGHT = 76;
export const OVERSCAN = 6;
/** Room under the last item while the back end holds more rows, else. */
export const MORE_ROOM = 48;
export const END_ROOM = 16;

export type ListItem =
  | { kind: 'header'; label: string }
  | { kind: 'series'; key: string; label: string; count: number; time: number; open: boolean }
  | { kind: 'row'; row: NoteRow };

export function itemHeight(item: ListItem): number {
  if (item.kind === 'header') return HEADER_HEIGHT;
  if (item.kind === 'series') return SERIES_HEIGHT;
  return item.row.snippet ? SNIPPET_ROW_HEIGHT : ROW_HEIGHT;
}

/** Local midnight of this week's Monday. */
export function mondayMidnight(now: number): number {
  const today = new Date(localMidnight(now));
  const back = (today.getDay() + 6) % 7;
  today.setDate(today.getDate() - back);
  return today.getTime();
}

export type DayBucket = 'today' | 'yesterday' | 'thisWeek' | 'lastWeek' | 'month';

export function dayBucket(startedAt: number, now: number): DayBucket {
  const d = localMidnight(startedAt);
  const today = localMidnight(now);
  const monday = mondayMidnight(now);
  if (d >= today) return 'today';
  if (d >= today - DAY_MS) return 'yesterday';
  if (d >= monday) return 'thisWeek';
  if (d >= monday - 7 * DAY_MS) return 'lastWeek';
  return 'month';
}

export function dayGroupLabel(startedAt: number, now: number, t: Translate, locale: string): string {
  switch (dayBucket(startedAt, now)) {
    case 'today':
      return t('notetaker.day.today');
    case 'yesterday':
      return t('notetaker.day.yesterday');
    case 'thisWeek':
      return t('notetaker.notes.groups.thisWeek');
    case 'lastWeek':
      return t('notetaker.notes.groups.lastWeek');
    default:
      return formatDate(startedAt, locale, { month: 'long', year: 'numeric' });
  }
}

/** The time at the end of a row's title line: time of day, weekday, or day and month. */
export function rowTime(startedAt: number, now: number, locale: string): string {
  const d = localMidnight(startedAt);
  if (d >= localMidnight(now) - DAY_MS) return formatTimeOfDay(startedAt, locale);
  if (d >= mondayMidnight(now) - 7 * DAY_MS) return formatDate(startedAt, locale, { weekday: 'short' });
  return formatDate(startedAt, locale, { day: 'numeric', month: 'short' });
}

const EMOJI = /[\p{Extended_Pictographic}\uFE0F\u200D]/gu;
const SEPARATOR = /\s[-–—|]\s|:\s/u;

export function displayTitle(title: string): string {
  let text = title.replace(EMOJI, '').trim();
  const cut = SEPARATOR.exec(text);
  if (cut) text = text.slice(0, cut.index);
  return text.replace(/#\s*\d+/gu, '').replace(/\s+/gu, ' ').trim();
}

const MONTHS =
  /\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec|january|february|march|april|june|july|august|september|october|november|december)\b/gu;

export function seriesKey(title: string): string {
  const key = displayTitle(title)
    .toLowerCase()
    .replace(MONTHS, ' ')
    .replace(/\d+(?:st|nd|rd|th)?/gu, ' ')
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
  return key === '' ? title.trim().toLowerCase() : key;
}

export const OTHER_SERIES = '__other';

export function dayItems(rows: readonly NoteRow[], now: number, t: Translate, locale: string): ListItem[] {
  const items: ListItem[] = [];
  let previous: string | null = null;
  // Rows of one day share a label: it is worked out once per day, not once per row.
  let day = NaN;
  let label = '';
  for (const row of rows) {
    const midnight = localMidnight(row.started_at);
    if (midnight !== day) label = dayGroupLabel(row.started_at, now, t, locale);
    day = midnight;
    if (label !== previous) items.push({ kind: 'header', label });
    previous = label;
    items.push({ kind: 'row', row });
  }
  return items;
}

interface SeriesGroup {
  key: string;
  label: string;
  time: number;
  rows: NoteRow[];
}

export function seriesGroups(rows: readonly NoteRow[], otherLabel: string): SeriesGroup[] {
  const groups = new Map<string, SeriesGroup>();
  for (const row of rows) {
    const key = seriesKey(row.title);
    const group = groups.get(key);
    if (group) {
      group.rows.push(row);
      group.time = Math.max(group.time, row.started_at);
    } else {
      groups.set(key, { key, label: displayTitle(row.title) || row.title, time: row.started_at, rows: [row] });
    }
  }
  const series = [...groups.values()].filter((g) => g.rows.length > 1).sort((a, b) => b.time - a.time);
  const lone = [...groups.values()].filter((g) => g.rows.length === 1).flatMap((g) => g.rows);
  if (lone.length > 0)
    series.push({ key: OTHER_SERIES, label: otherLabel, time: Math.max(...lone.map((r) => r.started_at)), rows: lone.sort((a, b) => rows.indexOf(a) - rows.indexOf(b)) });
  return series;
}

export function seriesItems(rows: readonly NoteRow[], open: ReadonlySet<string>, otherLabel: string): ListItem[] {
  const items: ListItem[] = [];
  for (const group of seriesGroups(rows, otherLabel)) {
    const isOpen = open.has(group.key);
    items.push({ kind: 'series', key: group.key, label: group.label, count: group.rows.length, time: group.time, open: isOpen });
    if (isOpen) for (const row of group.rows) items.push({ kind: 'row', row });
  }
  return items;
}

export const flatItems = (rows: readonly NoteRow[]): ListItem[] => rows.map((row) => ({ kind: 'row', row }));

/** offsets[i] is the top of item i; the last entry is the bottom of the last item. */
export function itemOffsets(items: readonly ListItem[]): number[] {
  const offsets = new Array<number>(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + itemHeight(items[i]);
  return offsets;
}

/** The indexes of the header items, in order. */
export const headerIndexes = (items: readonly ListItem[]): number[] => items.flatMap((item, i) => (item.kind === 'header' ? [i] : []));

/** The last header index at or before `index` (-1 for none), and the first one after it. */
export function headersAround(headers: readonly number[], index: number): [number, number] {
  const after = upperBound(headers, headers.length, index);
  return [after > 0 ? headers[after - 1] : -1, after < headers.length ? headers[after] : -1];
}

/** The number of item tops at or above `y` (the item tops are offsets[0..count-1]). */
export function upperBound(offsets: readonly number[], count: number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsets[mid] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The items in the document for scroll top `s` and viewport height `v`: [from, to). */
export function visibleRange(offsets: readonly number[], count: number, s: number, v: number): [number, number] {
  const from = Math.max(0, upperBound(offsets, count, s) - 1 - OVERSCAN);
  const to = Math.min(count, upperBound(offsets, count, s + v) + OVERSCAN);
  return [from, to];
}

/** The lower-cased attendee on most held rows with attendees, when it is on more than half of
 *  at least three such rows; null else. */
export function listOwner(rows: readonly NoteRow[]): string | null {
  const counts = new Map<string, number>();
  let withPeople = 0;
  for (const row of rows) {
    if (row.attendees.length === 0) continue;
    withPeople++;
    for (const key of new Set(row.attendees.map((a) => a.toLowerCase()))) counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  if (withPeople < 3) return null;
  let best: string | null = null;
  let bestCount = 0;
  for (const [key, count] of counts)
    if (count > bestCount) {
      best = key;
      bestCount = count;
    }
  return bestCount * 2 > withPeople ? best : null;
}

export function tileLetter(row: NoteRow, owner: string | null): string {
  const other = row.attendees.find((a) => a.toLowerCase() !== owner);
  if (other !== undefined) return Array.from(initials(other))[0];
  const letter = /[\p{L}\p{N}]/u.exec(row.title);
  return letter ? letter[0].toUpperCase() : '·';
}

export interface SnippetRun {
  text: string;
  hit: boolean;
}

/** The snippet's text between the U+0002 (highlight on) and U+0003 (off) markers. */
export function snippetRuns(snippet: string): SnippetRun[] {
  const runs: SnippetRun[] = [];
  let hit = false;
  let text = '';
  for (const char of snippet) {
    if (char !== '\u0002' && char !== '\u0003') {
      text += char;
      continue;
    }
    if (text !== '') runs.push({ text, hit });
    text = '';
    hit = char === '\u0002';
  }
  if (text !== '') runs.push({ text, hit });
  return runs;
}
