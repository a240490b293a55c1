// The History page's entries: the first page on mount, the next page whenever asked (one
// request at a time), the live updates, and the page's own star and delete changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commands, type HistoryEntry, type HistoryUpdatePayload } from '../../lib/commands';
import { useEvent } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { applyHistoryUpdate, PAGE_SIZE } from './historyList';

export interface HistoryEntries {
  entries: HistoryEntry[];
  firstLoad: boolean;
  hasMore: boolean;
  loadMore: () => void;
  toggleSaved: (id: number) => Promise<void>;
  remove: (id: number, failureText: string) => Promise<void>;
}

export function useHistoryEntries(): HistoryEntries {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [firstLoad, setFirstLoad] = useState(true);
  const [hasMore, setHasMore] = useState(true);
  const loading = useRef(false);
  const live = useRef(true);
  // The id the next page starts after, kept when a page arrives: the sentinel may ask again
  // before the list that page made has been drawn, and must not ask for the same page twice.
  const lastId = useRef<number | null>(null);

  const load = useCallback(async (cursor: number | null) => {
    loading.current = true;
    try {
      const answer = await commands.getHistoryEntries(cursor, PAGE_SIZE);
      if (!live.current || answer.status !== 'ok') return;
      const page = answer.data;
      const last = page.entries[page.entries.length - 1];
      if (cursor === null || last) lastId.current = last ? last.id : null;
      setEntries((now) => (cursor === null ? page.entries : [...now, ...page.entries]));
      setHasMore(page.has_more);
    } catch (error) {
      console.error('Failed to load history entries:', error);
    } finally {
      loading.current = false;
      if (live.current) setFirstLoad(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void load(null);
    return () => {
      live.current = false;
    };
  }, [load]);

  useEvent<HistoryUpdatePayload>('history-update-payload', (update) => setEntries((now) => applyHistoryUpdate(now, update)));

  const loadMore = useCallback(() => {
    if (loading.current || lastId.current === null) return;
    void load(lastId.current);
  }, [load]);

  const flipSaved = (id: number) => setEntries((now) => now.map((e) => (e.id === id ? { ...e, saved: !e.saved } : e)));

  const toggleSaved = useCallback(async (id: number) => {
    flipSaved(id);
    try {
      const answer = await commands.toggleHistoryEntrySaved(id);
      if (answer.status === 'ok') return;
    } catch (error) {
      console.error('Failed to toggle saved status:', error);
    }
    if (live.current) flipSaved(id);
  }, []);

  const remove = useCallback(
    async (id: number, failureText: string) => {
      setEntries((now) => now.filter((e) => e.id !== id));
      try {
        const answer = await commands.deleteHistoryEntry(id);
        if (answer.status === 'ok') return;
        console.error('Failed to delete entry:', answer.error);
      } catch (error) {
        console.error('Failed to delete entry:', error);
      }
      if (!live.current) return;
      await load(null);
      showError(failureText);
    },
    [load],
  );

  return { entries, firstLoad, hasMore, loadMore, toggleSaved, remove };
}
