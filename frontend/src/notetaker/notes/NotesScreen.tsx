// The notetaker section's notes: the list with its toolbar, or one note's detail. Search,
// filters and selection stay while a note is open; sort and grouping survive restarts.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { commands, type NoteRow, type NoteSort } from '../../lib/commands';
import { errorText, useDebouncedValue, useNotetakerStatus, useSummariesAvailable } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { NtButton, NtEmptyState, NtMenu, NtMenuItem, NtMenuSeparator } from '../kit';
import { useNotetakerViewStore } from '../../stores/notetakerView';
import { DeleteNoteDialog, NoteDetail } from './NoteDetail';
import { noteIsBusy } from './noteBusy';
import { NotesListView } from './NotesListView';
import { activeFilterCount, NO_FILTERS, readGroupBy, readSort, SEARCH_DEBOUNCE_MS, storeGroupBy, storeSort, type GroupBy, type NoteFilters } from './notesQuery';
import { NotesToolbar, type NoteScope } from './NotesToolbar';
import { useNotesQuery } from './useNotesQuery';
import './notes.css';

const isTextTarget = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || !!target.closest('[role="dialog"],[role="menu"]'));

export interface NotesScreenProps {
  /** Goes above the toolbar while no note is open (the page's header and strips). */
  frame?: ReactNode;
  /** The upcoming side: the switch's state and what it shows in place of the list. */
  scope?: NoteScope;
  onScope?: (scope: NoteScope) => void;
  upcomingCount?: number | null;
  upcomingActions?: ReactNode;
  upcoming?: ReactNode;
  /** The start button the empty list offers beside "Import notes" (none while recording). */
  emptyStart?: ReactNode;
}

export function NotesScreen({ frame, scope = 'all', onScope, upcomingCount, upcomingActions, upcoming, emptyStart }: NotesScreenProps = {}) {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [filters, setFilters] = useState<NoteFilters>(NO_FILTERS);
  const [sort, setSortState] = useState<NoteSort>(readSort);
  const [groupBy, setGroupByState] = useState<GroupBy>(readGroupBy);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ row: NoteRow; at: { x: number; y: number } } | null>(null);
  const [deleting, setDeleting] = useState<NoteRow | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const debounced = useDebouncedValue(search, SEARCH_DEBOUNCE_MS);
  const query = useNotesQuery(debounced, filters, sort, scope !== 'upcoming');
  const status = useNotetakerStatus();
  const summariesAvailable = useSummariesAvailable();
  const openRequest = useNotetakerViewStore((state) => state.openRequest);

  useEffect(() => {
    if (!openRequest) return;
    // A note asked for from the tray, a popup or the live panel must not open behind the
    // notetaker settings window.
    useNotetakerViewStore.getState().closeSettings();
    setOpenId(openRequest.id);
    if (openRequest.id) setSelectedId(openRequest.id);
    useNotetakerViewStore.getState().clearOpenRequest();
  }, [openRequest]);

  // Whole series need every matching note: page after page, while each brings rows.
  const { rows, total, loading, hasMore, loadMore } = query;
  useEffect(() => {
    if (groupBy === 'series' && hasMore && !loading) loadMore();
  }, [groupBy, hasMore, loading, loadMore]);

  useEffect(() => {
    if (openId) return;
    const onKey = (event: KeyboardEvent) => {
      const find = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f';
      if (!find && !(event.key === '/' && !isTextTarget(event.target))) return;
      // A dialog over the notes keeps its keys.
      if (event.target instanceof Element && event.target.closest('[aria-modal="true"]')) return;
      event.preventDefault();
      searchField.current?.focus();
      searchField.current?.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openId]);

  const processing = useMemo(() => new Map((status?.processing ?? []).map((p) => [p.meeting_id, p.progress])), [status?.processing]);

  if (openId)
    return (
      <div className="notes-screen">
        <NoteDetail
          key={openId}
          id={openId}
          status={status}
          summariesAvailable={summariesAvailable}
          onBack={() => setOpenId(null)}
          onOpenPerson={(person) => {
            onScope?.('all');
            setSearch('');
            setFilters({ ...NO_FILTERS, person });
            setOpenId(null);
          }}
        />
      </div>
    );

  const focusList = () => {
    if (!selectedId && rows && rows.length > 0) setSelectedId(rows[0].id);
    document.querySelector<HTMLElement>('.notes-list__scroller')?.focus();
  };
  const clearAll = () => {
    setSearch('');
    setFilters(NO_FILTERS);
  };
  const remove = async (row: NoteRow) => {
    setDeleting(null);
    try {
      const answer = await commands.notetakerDelete(row.id);
      if (answer.status !== 'ok') showError(answer.error);
    } catch (error) {
      showError(errorText(error));
    }
  };

  let body = null;
  if (scope === 'upcoming') body = upcoming ?? null;
  else if (rows && rows.length === 0) {
    const narrowed = debounced.trim() !== '' || activeFilterCount(filters) > 0;
    body = narrowed ? (
      <NtEmptyState
        title={t('notetaker.notes.noMatchTitle')}
        body={t('notetaker.notes.noMatchBody')}
        actions={
          <NtButton size="sm" onClick={clearAll}>
            {t('notetaker.filters.clear')}
          </NtButton>
        }
      />
    ) : (
      <NtEmptyState
        title={t('notetaker.past.emptyTitle')}
        body={t('notetaker.past.emptyBody')}
        actions={
          <>
            {emptyStart}
            <NtButton size="sm" onClick={() => useNotetakerViewStore.getState().openSettings('import')} data-empty-import>
              {t('notetaker.import.short')}
            </NtButton>
          </>
        }
      />
    );
  } else if (rows)
    body = (
      <NotesListView
        rows={rows}
        total={total}
        loading={loading}
        loadMore={loadMore}
        byDay={groupBy === 'date' && (sort === 'newest' || sort === 'oldest')}
        bySeries={groupBy === 'series'}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onOpen={setOpenId}
        onRowMenu={(row, at) => setMenu({ row, at })}
        processing={processing}
      />
    );

  return (
    <div className="notes-screen" data-notes-screen>
      {frame}
      <NotesToolbar
        search={search}
        onSearch={setSearch}
        filters={filters}
        onFilters={setFilters}
        sort={sort}
        onSort={(value) => {
          setSortState(value);
          storeSort(value);
        }}
        groupBy={groupBy}
        onGroupBy={(value) => {
          setGroupByState(value);
          storeGroupBy(value);
        }}
        total={rows ? total : null}
        searchField={searchField}
        onLeaveDown={focusList}
        scope={scope}
        onScope={onScope}
        upcomingCount={upcomingCount}
        upcomingActions={upcomingActions}
      />
      <div className="notes-screen__body">{body}</div>
      <NtMenu open={menu !== null} onClose={() => setMenu(null)} anchor={menu?.at ?? null} label={menu?.row.title}>
        <NtMenuItem
          onSelect={() => {
            const id = menu!.row.id;
            setMenu(null);
            setOpenId(id);
          }}
        >
          {t('notetaker.preview.open')}
        </NtMenuItem>
        {menu && !noteIsBusy(menu.row.id, menu.row.status, status) ? (
          <>
            <NtMenuSeparator />
            <NtMenuItem
              danger
              onSelect={() => {
                setDeleting(menu!.row);
                setMenu(null);
              }}
            >
              {t('notetaker.detail.delete')}
            </NtMenuItem>
          </>
        ) : null}
      </NtMenu>
      <DeleteNoteDialog open={deleting !== null} onClose={() => setDeleting(null)} onConfirm={() => deleting && void remove(deleting)} />
    </div>
  );
}
