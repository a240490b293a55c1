// Formatting shared by the notetaker screens and windows: clocks, durations, times and days,
// initials, speaker names and meeting countdowns. Texts come through the caller's translator,
// dates and times in the interface language's conventions.

/** The translator of the pages (the runtime's `t`). */
export type Translate = (key: string, values?: Record<string, unknown>) => string;

const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;

const pad2 = (n: number) => String(n).padStart(2, '0');

const formatters = new Map<string, Intl.DateTimeFormat>();

/** What `Date.toLocaleDateString`/`toLocaleTimeString` give, with each formatter built once:
 *  building one costs far more than using it, and a long list formats a date per row or day. */
export function formatDate(epochMs: number, locale: string, options: Intl.DateTimeFormatOptions): string {
  const key = `${locale}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter.format(epochMs);
}

/** A number with exactly `decimals` decimals in the locale's own form ("1,9" in German). */
export function formatNumber(value: number, locale: string | undefined, decimals = 0): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(value);
}

/** A fraction (0.5) as a whole percentage in the locale's own form ("50 %" in French). */
export function formatPercent(fraction: number, locale: string | undefined): string {
  return new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 0 }).format(fraction);
}

/** Elapsed time as m:ss with two-digit minutes, or h:mm:ss from one hour on. */
export function formatClock(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(rest)}` : `${pad2(minutes)}:${pad2(rest)}`;
}

export function formatDuration(ms: number, t: Translate): string {
  const minutes = Math.round(ms / MINUTE_MS);
  if (minutes < 1) return t('notetaker.duration.lessThanMinute');
  if (minutes < 60) return t('notetaker.duration.minutes', { count: minutes });
  return t('notetaker.duration.hoursMinutes', { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

export function formatTimeOfDay(epochMs: number, locale: string): string {
  return formatDate(epochMs, locale, { hour: 'numeric', minute: '2-digit' });
}

export function formatTimeRange(start: number, end: number, locale: string): string {
  return `${formatTimeOfDay(start, locale)} - ${formatTimeOfDay(end, locale)}`;
}

export function formatLongDate(epochMs: number, locale: string): string {
  return formatDate(epochMs, locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
}

/** The local midnight of the day of `epochMs`. */
export function localMidnight(epochMs: number): number {
  const day = new Date(epochMs);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

/** Today, Tomorrow, Yesterday, or the weekday with day and month. A day across a daylight
 *  saving change is 23 or 25 hours long, hence the rounding. */
export function dayLabel(epochMs: number, now: number, t: Translate, locale: string): string {
  const days = Math.round((localMidnight(epochMs) - localMidnight(now)) / DAY_MS);
  if (days === 0) return t('notetaker.day.today');
  if (days === 1) return t('notetaker.day.tomorrow');
  if (days === -1) return t('notetaker.day.yesterday');
  return formatDate(epochMs, locale, { weekday: 'long', day: 'numeric', month: 'short' });
}

export interface DayGroup<T> {
  key: number;
  time: number;
  items: T[];
}

/** Consecutive items of one local day form a group; the items are not sorted. */
export function groupByDay<T>(items: readonly T[], timeOf: (item: T) => number): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  for (const item of items) {
    const time = timeOf(item);
    const key = localMidnight(time);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.items.push(item);
    else groups.push({ key, time, items: [item] });
  }
  return groups;
}

/** Up to two upper-case characters of a name or address ("Name <address>" too), or "?". */
export function initials(nameOrAddress: string): string {
  const name = nameOrAddress.replace(/<[^>]*>/g, ' ').trim().split('@')[0];
  const words = name.split(/[^\p{L}\p{N}]+/u).filter((word) => word !== '');
  if (words.length === 0) return '?';
  const chars = (word: string) => Array.from(word);
  const picked = words.length === 1 ? chars(words[0]).slice(0, 2).join('') : chars(words[0])[0] + chars(words[1])[0];
  return picked.toUpperCase();
}

export function speakerLabel(speaker: string, t: Translate): string {
  const name = speaker.trim();
  if (name === 'me') return t('notetaker.speaker.you');
  if (name === 'them') return t('notetaker.speaker.them');
  if (name === '') return t('notetaker.speaker.unknown');
  return name;
}

export type MeetingCountdown =
  | { kind: 'none' }
  | { kind: 'left'; minutes: number }
  | { kind: 'in'; minutes: number }
  | { kind: 'inHours'; hours: number };

export function meetingCountdown(start: number, end: number, now: number): MeetingCountdown {
  if (now >= end) return { kind: 'none' };
  if (now >= start) return { kind: 'left', minutes: Math.max(1, Math.ceil((end - now) / MINUTE_MS)) };
  const n = Math.ceil((start - now) / MINUTE_MS);
  if (n < 120) return { kind: 'in', minutes: n };
  if (n < 720) return { kind: 'inHours', hours: Math.round(n / 60) };
  return { kind: 'none' };
}
