// The History page's list rules, apart from the page: page size, live updates and day groups.
import type { HistoryEntry, HistoryUpdatePayload } from '../../lib/commands';
import { groupByDay, type DayGroup } from '../../lib/format';

export const PAGE_SIZE = 30;

/** The list after a live update: an added entry goes on top, an updated one is replaced in
 *  place; deletions and stars the page has already applied itself. */
export function applyHistoryUpdate(entries: HistoryEntry[], update: HistoryUpdatePayload): HistoryEntry[] {
  if (update.action === 'added') return [update.entry, ...entries];
  if (update.action === 'updated') return entries.map((entry) => (entry.id === update.entry.id ? update.entry : entry));
  return entries;
}

export function historyDays(entries: readonly HistoryEntry[]): DayGroup<HistoryEntry>[] {
  return groupByDay(entries, (entry) => entry.timestamp * 1000);
}

export const isBlank = (text: string | null | undefined) => !text || text.trim() === '';
