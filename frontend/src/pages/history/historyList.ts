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

/** The entries by local day. A day whose entries are the very ones of a group in `previous`
 *  keeps that group object, so that appending a page redraws only the days it touched. */
export function historyDays(entries: readonly HistoryEntry[], previous: readonly DayGroup<HistoryEntry>[] = []): DayGroup<HistoryEntry>[] {
  const before = new Map(previous.map((group) => [group.key, group]));
  return groupByDay(entries, (entry) => entry.timestamp * 1000).map((group) => {
    const old = before.get(group.key);
    const same = old && old.items.length === group.items.length && old.items.every((entry, i) => entry === group.items[i]);
    return same ? old : group;
  });
}

export const isBlank = (text: string | null | undefined) => !text || text.trim() === '';
