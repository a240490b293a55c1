// The notes list's query: the filters record, the sort and grouping kept in local storage,
// and the `NoteQuery` built from them.
import type { NoteQuery, NoteSort, NoteSource } from '../../lib/commands';
import { localMidnight } from '../../lib/format';
import { mondayMidnight } from './listItems';

export type DatePreset = 'today' | 'week' | 'month' | 'custom';

export interface NoteFilters {
  person: { key: string; name: string } | null;
  hasSummary: boolean | null;
  source: NoteSource | null;
  date: { preset: DatePreset; from: number | null; to: number | null } | null;
}

export const NO_FILTERS: NoteFilters = { person: null, hasSummary: null, source: null, date: null };

export const activeFilterCount = (filters: NoteFilters) =>
  [filters.person, filters.hasSummary, filters.source, filters.date].filter((member) => member !== null).length;

export const SORTS: readonly NoteSort[] = ['newest', 'oldest', 'longest', 'title'];
export type GroupBy = 'date' | 'series';

export const PAGE_SIZE = 80;
export const MAX_REFRESH = 500;
export const SEARCH_DEBOUNCE_MS = 180;

const SORT_KEY = 'orvak.notes.sort';
const GROUP_KEY = 'orvak.notes.groupBy';

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Without storage the choice lasts for this page only.
  }
}

export function readSort(): NoteSort {
  const stored = readStored(SORT_KEY);
  return SORTS.includes(stored as NoteSort) ? (stored as NoteSort) : 'newest';
}

export const readGroupBy = (): GroupBy => (readStored(GROUP_KEY) === 'series' ? 'series' : 'date');
export const storeSort = (sort: NoteSort) => writeStored(SORT_KEY, sort);
export const storeGroupBy = (groupBy: GroupBy) => writeStored(GROUP_KEY, groupBy);

export function buildQuery(search: string, filters: NoteFilters, sort: NoteSort, limit: number, offset: number): NoteQuery {
  const text = search.trim();
  return {
    search: text === '' ? null : text,
    folder: null,
    person: filters.person?.key ?? null,
    has_summary: filters.hasSummary,
    source: filters.source,
    date_from: filters.date?.from ?? null,
    date_to: filters.date?.to ?? null,
    sort,
    limit,
    offset,
  };
}

/** The first fetch of a refresh asks again for what was held, within the bounds. */
export const refreshLimit = (held: number) => Math.min(Math.max(PAGE_SIZE, held), MAX_REFRESH);

/** The start of a preset's range (weeks start on Monday); the range is open at the end. */
export function presetFrom(preset: Exclude<DatePreset, 'custom'>, now: number): number {
  if (preset === 'today') return localMidnight(now);
  if (preset === 'week') return mondayMidnight(now);
  const first = new Date(localMidnight(now));
  first.setDate(1);
  return first.getTime();
}

/** Local midnight of a yyyy-mm-dd date, or of the day after it. */
export function dateFieldMidnight(value: string, dayAfter: boolean): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/u.exec(value);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + (dayAfter ? 1 : 0)).getTime();
}

const pad = (n: number) => String(n).padStart(2, '0');
export function dateFieldValue(epochMs: number | null): string {
  if (epochMs === null) return '';
  const d = new Date(epochMs);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
