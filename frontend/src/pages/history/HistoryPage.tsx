// The History section: every dictation by day, newest first; older pages load as the
// sentinel under the list comes into view.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen, History } from 'lucide-react';
import { Button } from '../../components/settings/Button';
import { PageHeader } from '../../components/settings/PageHeader';
import { commands, type HistoryEntry } from '../../lib/commands';
import { dayLabel, type DayGroup } from '../../lib/format';
import { useNow } from '../../lib/hooks';
import { NtEmptyState } from '../../notetaker/kit';
import { PlaybackContext, PlaybackCoordinator } from '../../shared/audio-player/playback';
import { ConfirmDeleteDialog } from './ConfirmDeleteDialog';
import { historyDays } from './historyList';
import { HistoryRow } from './HistoryRow';
import { useHistoryEntries } from './useHistoryEntries';
import './history.css';

const DAY_TICK_MS = 60_000;

async function openRecordingsFolder() {
  try {
    const answer = await commands.openRecordingsFolder();
    if (answer.status !== 'ok') console.error('Failed to open recordings folder:', answer.error);
  } catch (error) {
    console.error('Failed to open recordings folder:', error);
  }
}

interface HistoryDayProps {
  day: DayGroup<HistoryEntry>;
  label: string;
  onToggleSaved: (id: number) => void;
  onDelete: (id: number) => void;
}

// A day whose group, heading and handlers are unchanged is not drawn again: with thousands of
// rows loaded, a new page must cost what its own rows cost.
const HistoryDay = memo(function HistoryDay({ day, label, onToggleSaved, onDelete }: HistoryDayProps) {
  return (
    <section className="history-day">
      <h2 className="history-day__label">{label}</h2>
      <div className="history-day__rows">
        {day.items.map((entry) => (
          <HistoryRow key={entry.id} entry={entry} onToggleSaved={onToggleSaved} onDelete={onDelete} />
        ))}
      </div>
    </section>
  );
});

export function HistoryPage() {
  const { t, i18n } = useTranslation();
  const now = useNow(DAY_TICK_MS);
  const { entries, firstLoad, hasMore, loadMore, toggleSaved, remove } = useHistoryEntries();
  const coordinator = useMemo(() => new PlaybackCoordinator(), []);
  const sentinel = useRef<HTMLDivElement>(null);
  const drawnDays = useRef<DayGroup<HistoryEntry>[]>([]);
  const days = useMemo(() => (drawnDays.current = historyDays(entries, drawnDays.current)), [entries]);
  // Stable handlers let the rows that did not change skip drawing when a page is appended.
  const onToggleSaved = useCallback((id: number) => void toggleSaved(id), [toggleSaved]);
  const deleteFailed = t('settings.history.deleteError');
  // A bin press only asks: the row stays where it is until the answer, so a second click of
  // the same press never finds another row's bin slid under the pointer.
  const [deleting, setDeleting] = useState<number | null>(null);
  const onDelete = useCallback((id: number) => setDeleting(id), []);
  const confirmDelete = () => {
    if (deleting !== null) void remove(deleting, deleteFailed);
    setDeleting(null);
  };

  // Watched again after every page, so a page that does not fill the view loads the next.
  useEffect(() => {
    const element = sentinel.current;
    if (firstLoad || !hasMore || !element) return;
    const observer = new IntersectionObserver((seen) => {
      if (seen.some((record) => record.isIntersecting)) loadMore();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [firstLoad, hasMore, entries.length, loadMore]);

  let body;
  if (firstLoad) body = <p className="history-page__loading">{t('settings.history.loading')}</p>;
  else if (entries.length === 0)
    body = (
      <NtEmptyState icon={<History size={28} aria-hidden />} title={t('settings.history.emptyTitle')} body={t('settings.history.emptyBody')} />
    );
  else
    body = (
      <>
        {days.map((day) => (
          <HistoryDay
            key={day.key}
            day={day}
            label={dayLabel(day.time, now, t, i18n.language)}
            onToggleSaved={onToggleSaved}
            onDelete={onDelete}
          />
        ))}
        <div ref={sentinel} className="history-page__sentinel" aria-hidden />
      </>
    );

  return (
    <PlaybackContext.Provider value={coordinator}>
      <div className="history-page">
        <PageHeader
          title={t('sidebar.history')}
          subtitle={t('settings.history.subtitle')}
          actions={
            <Button variant="secondary" size="sm" onClick={() => void openRecordingsFolder()}>
              <FolderOpen size={14} aria-hidden />
              {t('settings.history.openFolder')}
            </Button>
          }
        />
        {body}
        <ConfirmDeleteDialog
          open={deleting !== null}
          title={t('settings.history.deleteConfirm.title')}
          body={t('settings.history.deleteConfirm.body')}
          cancelLabel={t('settings.history.deleteConfirm.cancel')}
          onCancel={() => setDeleting(null)}
          onConfirm={confirmDelete}
        />
      </div>
    </PlaybackContext.Provider>
  );
}
