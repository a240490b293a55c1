// The virtual notes list: fixed item heights, offsets found by binary search, six items of
// overscan each way, the day heading pinned at the top while scrolled, series that fold, and
// the list box's keyboard navigation. Only the items in view are in the document.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, FileText, Loader2 } from 'lucide-react';
import type { NoteRow } from '../../lib/commands';
import { formatDuration } from '../../lib/format';
import { useNow } from '../../lib/hooks';
import { cx, nameHue, NtTile } from '../kit';
import { shortPeople } from './attendees';
import {
  dayItems,
  END_ROOM,
  flatItems,
  HEADER_HEIGHT,
  headerIndexes,
  headersAround,
  itemHeight,
  itemOffsets,
  listOwner,
  MORE_ROOM,
  rowTime,
  seriesItems,
  seriesKey,
  snippetRuns,
  tileLetter,
  upperBound,
  visibleRange,
  type ListItem,
} from './listItems';

const DEFAULT_VIEWPORT = 600;
const LOAD_AHEAD = 600;

export interface NotesListViewProps {
  rows: readonly NoteRow[];
  total: number;
  loading: boolean;
  loadMore: () => void;
  byDay: boolean;
  bySeries: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onOpen: (id: string) => void;
  onRowMenu: (row: NoteRow, at: { x: number; y: number }) => void;
  processing: ReadonlyMap<string, number>;
}

export function Snippet({ text }: { text: string }) {
  return (
    <>
      {snippetRuns(text).map((run, i) => (run.hit ? <mark key={i}>{run.text}</mark> : run.text))}
    </>
  );
}

function RowStatus({ row, progress }: { row: NoteRow; progress: number | undefined }) {
  const { t } = useTranslation();
  if (row.status === 'recording')
    return (
      <span className="notes-row__status notes-row__status--danger">
        <span className="notes-row__dot" aria-hidden />
        {t('notetaker.status.recording')}
      </span>
    );
  if (row.status === 'processing')
    return (
      <span className="notes-row__status">
        <Loader2 size={11} className="nt-spin" aria-hidden />
        {progress !== undefined ? t('notetaker.notes.transcribingPercent', { percent: Math.round(progress * 100) }) : t('notetaker.status.processing')}
      </span>
    );
  if (row.status === 'failed') return <span className="notes-row__status notes-row__status--danger">{t('notetaker.status.failed')}</span>;
  return null;
}

// Drawn again only when its own inputs change, not on every scrolled frame.
const RowBody = memo(function RowBody({ row, owner, now, progress }: { row: NoteRow; owner: string | null; now: number; progress: number | undefined }) {
  const { t, i18n } = useTranslation();
  const parts = [];
  const status = <RowStatus key="status" row={row} progress={progress} />;
  if (row.status !== 'ready') parts.push(status);
  if (row.attendees.length > 0)
    parts.push(
      <span key="people" className="notes-row__people" title={row.attendees.join(', ')}>
        {shortPeople(row.attendees)}
      </span>,
    );
  if (row.status !== 'recording' && row.duration_ms > 0) parts.push(<span key="duration">{formatDuration(row.duration_ms, t)}</span>);
  return (
    <>
      <NtTile label={tileLetter(row, owner)} hue={nameHue(seriesKey(row.title))} className={cx('notes-row__tile', row.snippet && 'notes-row__tile--top')} />
      <div className="notes-row__main">
        <div className="notes-row__line">
          <span className="notes-row__title">{row.title}</span>
          <span className="notes-row__time nt-tabular">{rowTime(row.started_at, now, i18n.language)}</span>
        </div>
        <div className="notes-row__meta">
          {parts.map((part, i) => (
            <span key={i} className="notes-row__part">
              {i > 0 ? <span aria-hidden>·</span> : null}
              {part}
            </span>
          ))}
          {row.has_summary ? <FileText size={12} className="notes-row__summary" aria-label={t('notetaker.notes.hasSummary')} role="img" /> : null}
        </div>
        {row.snippet ? (
          <div className="notes-row__snippet">
            <Snippet text={row.snippet} />
          </div>
        ) : null}
      </div>
    </>
  );
});

export function NotesListView(props: NotesListViewProps) {
  const { rows, total, loading, loadMore, byDay, bySeries, selectedId, onSelect, onOpen, onRowMenu, processing } = props;
  const { t, i18n } = useTranslation();
  const now = useNow(60_000);
  const [openSeries, setOpenSeries] = useState<ReadonlySet<string>>(() => new Set());
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(DEFAULT_VIEWPORT);
  const frame = useRef(0);

  const items: ListItem[] = useMemo(() => {
    if (bySeries) return seriesItems(rows, openSeries, t('notetaker.notes.groups.other'));
    if (byDay) return dayItems(rows, now, t, i18n.language);
    return flatItems(rows);
  }, [rows, byDay, bySeries, openSeries, now, t, i18n.language]);
  const offsets = useMemo(() => itemOffsets(items), [items]);
  const owner = useMemo(() => listOwner(rows), [rows]);
  const more = rows.length < total;
  const contentHeight = offsets[items.length] + (more ? MORE_ROOM : END_ROOM);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setViewport(element.clientHeight || DEFAULT_VIEWPORT);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (scroller.current) setScrollTop(scroller.current.scrollTop);
    });
  };

  useEffect(() => {
    if (more && !loading && scrollTop + viewport > contentHeight - LOAD_AHEAD) loadMore();
  }, [more, loading, scrollTop, viewport, contentHeight, loadMore]);

  const [from, to] = visibleRange(offsets, items.length, scrollTop, viewport);

  // The heading of the day the first visible item belongs to, pushed up by the next one.
  const headers = useMemo(() => headerIndexes(items), [items]);
  let pinned: { label: string; shift: number } | null = null;
  if (byDay && !bySeries && scrollTop > 0 && items.length > 0) {
    const first = Math.max(0, upperBound(offsets, items.length, scrollTop) - 1);
    const [header, next] = headersAround(headers, first);
    if (header >= 0 && offsets[header] < scrollTop) {
      const shift = next >= 0 ? Math.min(0, offsets[next] - scrollTop - HEADER_HEIGHT) : 0;
      pinned = { label: (items[header] as { label: string }).label, shift };
    }
  }

  const rowIndexes = useMemo(() => items.flatMap((item, i) => (item.kind === 'row' ? [i] : [])), [items]);

  const reveal = (index: number) => {
    const element = scroller.current;
    if (!element) return;
    const top = offsets[index];
    const bottom = top + itemHeight(items[index]);
    const cover = byDay && !bySeries ? HEADER_HEIGHT : 0;
    if (top < element.scrollTop + cover) element.scrollTop = Math.max(0, top - cover);
    else if (bottom > element.scrollTop + viewport) element.scrollTop = bottom - viewport;
    setScrollTop(element.scrollTop);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (rowIndexes.length === 0) return;
    const at = rowIndexes.findIndex((i) => (items[i] as { row: NoteRow }).row.id === selectedId);
    let target: number | null = null;
    if (event.key === 'ArrowDown') target = at < 0 ? 0 : Math.min(rowIndexes.length - 1, at + 1);
    else if (event.key === 'ArrowUp') target = at < 0 ? 0 : Math.max(0, at - 1);
    else if (event.key === 'Home') target = 0;
    else if (event.key === 'End') target = rowIndexes.length - 1;
    else if (event.key === 'Enter' && at >= 0) {
      event.preventDefault();
      onOpen(selectedId!);
      return;
    }
    if (target === null) return;
    event.preventDefault();
    const index = rowIndexes[target];
    onSelect((items[index] as { row: NoteRow }).row.id);
    reveal(index);
  };

  const toggleSeries = (key: string) =>
    setOpenSeries((open) => {
      const next = new Set(open);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const drawn = [];
  for (let i = from; i < to; i++) {
    const item = items[i];
    const style = { top: offsets[i], height: itemHeight(item) };
    if (item.kind === 'header')
      drawn.push(
        <div key={`h${i}`} className="notes-list__header" style={style} role="presentation">
          {item.label}
        </div>,
      );
    else if (item.kind === 'series')
      drawn.push(
        <div
          key={`s${item.key}`}
          className={cx('notes-series', item.open && 'notes-series--open')}
          style={style}
          role="presentation"
          data-series={item.key}
          onClick={() => toggleSeries(item.key)}
        >
          <ChevronRight size={14} className="notes-series__chevron" aria-hidden />
          <div className="notes-series__main">
            <span className="notes-series__label">{item.label}</span>
            <span className="notes-series__meta">{t('notetaker.notes.seriesMeta', { count: item.count, date: rowTime(item.time, now, i18n.language) })}</span>
          </div>
        </div>,
      );
    else {
      const row = item.row;
      drawn.push(
        <div
          key={`r${row.id}`}
          id={`note-${row.id}`}
          role="option"
          aria-selected={row.id === selectedId}
          className={cx('notes-row', row.id === selectedId && 'notes-row--selected', row.snippet && 'notes-row--snippet')}
          style={style}
          onClick={() => {
            onSelect(row.id);
            onOpen(row.id);
          }}
          onContextMenu={(event: MouseEvent) => {
            event.preventDefault();
            onSelect(row.id);
            onRowMenu(row, { x: event.clientX, y: event.clientY });
          }}
        >
          <RowBody row={row} owner={owner} now={now} progress={processing.get(row.id)} />
        </div>,
      );
    }
  }

  const selectedShown = useMemo(() => selectedId !== null && rows.some((row) => row.id === selectedId), [rows, selectedId]);
  return (
    <div className="notes-list">
      {pinned ? (
        <div className="notes-list__pinned" style={{ transform: `translateY(${pinned.shift}px)` }} aria-hidden>
          {pinned.label}
        </div>
      ) : null}
      <div
        ref={scroller}
        className="notes-list__scroller"
        role="listbox"
        tabIndex={0}
        aria-label={t('notetaker.notes.listLabel')}
        aria-activedescendant={selectedShown ? `note-${selectedId}` : undefined}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
      >
        <div className="notes-list__content" style={{ height: contentHeight }}>
          {drawn}
          {more && loading ? (
            <div className="notes-list__more" style={{ top: offsets[items.length], height: MORE_ROOM }}>
              <Loader2 size={16} className="nt-spin" aria-hidden />
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
