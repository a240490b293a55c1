// Pages through `notetaker_list_notes` for the list: a first page on every change of the query
// (and on every change of the notes, asking again for as many rows as were held), further
// pages on demand. Answers for a query that has since changed are dropped. A further page that
// fails or adds no row ends the paging until the query or the notes change: asked again at
// once, a back-end error would be asked for without end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commands, type NoteRow, type NoteSort } from '../../lib/commands';
import { useEvent } from '../../lib/hooks';
import { buildQuery, PAGE_SIZE, refreshLimit, type NoteFilters } from './notesQuery';

export interface NotesQuery {
  rows: NoteRow[] | null;
  total: number;
  loading: boolean;
  loadMore: () => void;
  /** Rows beyond those held can be asked for (fewer held than the total, and the last further
   * page brought some). */
  hasMore: boolean;
  searching: boolean;
}

export function useNotesQuery(search: string, filters: NoteFilters, sort: NoteSort, enabled = true): NotesQuery {
  const [rows, setRows] = useState<NoteRow[] | null>(null);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [stalled, setStalledState] = useState(false);
  const stalledRef = useRef(false);
  const generation = useRef(0);
  const held = useRef(0);
  const rowsRef = useRef<NoteRow[] | null>(null);
  const loadingRef = useRef(false);
  const identity = JSON.stringify([enabled, search.trim(), filters, sort]);
  const latest = useRef({ search, filters, sort });
  latest.current = { search, filters, sort };

  const apply = (next: NoteRow[] | null, nextTotal: number) => {
    rowsRef.current = next;
    setRows(next);
    setTotal(nextTotal);
  };
  const setBusy = (busy: boolean) => {
    loadingRef.current = busy;
    setLoading(busy);
  };
  const setStalled = (value: boolean) => {
    stalledRef.current = value;
    setStalledState(value);
  };

  const refresh = useCallback(async () => {
    if (!enabled) return;
    const mine = ++generation.current;
    const { search: text, filters: f, sort: s } = latest.current;
    setBusy(true);
    setStalled(false);
    try {
      const answer = await commands.notetakerListNotes(buildQuery(text, f, s, refreshLimit(held.current), 0));
      if (mine !== generation.current) return;
      if (answer.status === 'ok') {
        apply(answer.data.rows, answer.data.total);
        held.current = answer.data.rows.length;
      } else {
        apply([], 0);
      }
    } catch (error) {
      if (mine !== generation.current) return;
      console.error('Failed to load notes:', error);
      apply([], 0);
    } finally {
      if (mine === generation.current) setBusy(false);
    }
  }, [enabled]);

  useEffect(() => {
    held.current = 0;
    void refresh();
    return () => {
      generation.current++;
    };
    // The identity stands for the query's members.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [identity, refresh]);

  useEvent('notetaker-meetings-changed', () => void refresh());

  const loadMore = useCallback(async () => {
    const current = rowsRef.current;
    if (!enabled || loadingRef.current || stalledRef.current || !current || current.length >= total) return;
    const mine = generation.current;
    const { search: text, filters: f, sort: s } = latest.current;
    setBusy(true);
    try {
      const answer = await commands.notetakerListNotes(buildQuery(text, f, s, PAGE_SIZE, current.length));
      if (mine !== generation.current) return;
      if (answer.status !== 'ok') {
        console.error('Failed to load more notes:', answer.error);
        setStalled(true);
        return;
      }
      const have = new Set(current.map((row) => row.id));
      const added = answer.data.rows.filter((row) => !have.has(row.id));
      if (added.length === 0) setStalled(true);
      const next = [...current, ...added];
      apply(next, answer.data.total);
      held.current = next.length;
    } catch (error) {
      console.error('Failed to load more notes:', error);
      if (mine === generation.current) setStalled(true);
    } finally {
      if (mine === generation.current) setBusy(false);
    }
  }, [enabled, total]);

  const hasMore = !stalled && rows !== null && rows.length < total;
  return { rows, total, loading, loadMore: () => void loadMore(), hasMore, searching: search.trim() !== '' };
}
