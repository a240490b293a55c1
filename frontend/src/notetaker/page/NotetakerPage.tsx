// The main window's notetaker section: the header with its start button, the recording strip,
// the auto-start banner, the coming-up card and the transcription rows above the notes, and
// the consent dialog that a first start (or the back end) opens.
import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RefreshCw, Settings } from 'lucide-react';
import { commands, type NotetakerStatus } from '../../lib/commands';
import { errorText, useCalendarErrors, useNotetakerSettings, useNotetakerStatus, useUpcomingEvents } from '../../lib/hooks';
import { formatClock } from '../../lib/format';
import { showError } from '../../lib/toast';
import { NtButton, NtIconButton } from '../kit';
import { NotesScreen } from '../notes/NotesScreen';
import type { NoteScope } from '../notes/NotesToolbar';
import { upcomingMeetings } from '../upcoming/calendarLogic';
import { CalendarConnection } from '../upcoming/CalendarConnect';
import { CalendarErrors } from '../upcoming/CalendarError';
import { ComingUpCard } from '../upcoming/ComingUpCard';
import { useCalendarNow } from '../upcoming/useCalendarNow';
import { UpcomingList } from '../upcoming/UpcomingList';
import '../upcoming/upcoming.css';
import { useNotetakerViewStore, type StartRequest } from '../../stores/notetakerView';
import { ConsentDialog } from './ConsentDialog';
import { defaultStartDeps, runStart } from './startMeeting';
import './page.css';

export const BANNER_DISMISSED_KEY = 'orvak.notetaker.autoStartBannerDismissed';
const NO_LINKS: readonly string[] = [];

export function readBannerDismissed(): boolean {
  try {
    return localStorage.getItem(BANNER_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

function storeBannerDismissed(): void {
  try {
    localStorage.setItem(BANNER_DISMISSED_KEY, '1');
  } catch {
    // A banner that comes back after a restart is harmless.
  }
}

/** The page's start flow: one start at a time; a missing consent opens the dialog. */
export function useStarter(): { starting: boolean; start: (request: StartRequest) => void } {
  const [starting, setStarting] = useState(false);
  const start = useCallback((request: StartRequest) => {
    setStarting(true);
    void runStart(request, defaultStartDeps(useNotetakerViewStore.getState().openConsent)).finally(() => setStarting(false));
  }, []);
  return { starting, start };
}

export const percentOf = (progress: number) => Math.round(progress * 100);

function RecordingStrip({ status }: { status: NotetakerStatus }) {
  const { t } = useTranslation();
  const stop = async () => {
    try {
      const answer = await commands.notetakerStop();
      if (answer.status !== 'ok') showError(answer.error);
    } catch (error) {
      showError(errorText(error));
    }
  };
  return (
    <div className="nt-page__strip" data-recording-strip>
      <span className="nt-page__dot nt-pulse" aria-hidden />
      <span className="nt-page__strip-label">{t('notetaker.status.recording')}</span>
      <span className="nt-page__strip-title">{status.title || t('notetaker.live.untitled')}</span>
      <span className="nt-tabular nt-page__elapsed" data-elapsed>
        {formatClock(status.elapsed_ms)}
      </span>
      <NtButton size="sm" variant="ghost" onClick={() => void commands.notetakerShowPanel().catch(() => {})}>
        {t('notetaker.notes.livePanel')}
      </NtButton>
      <NtButton size="sm" variant="record" onClick={() => void stop()} data-strip-stop>
        {t('notetaker.stop')}
      </NtButton>
    </div>
  );
}

function ProcessingRows({ status }: { status: NotetakerStatus | null }) {
  const { t } = useTranslation();
  const list = status?.processing ?? [];
  if (list.length === 0) return null;
  return (
    <div className="nt-page__processing">
      {list.map((entry) => {
        const percent = percentOf(entry.progress);
        return (
          <button
            key={entry.meeting_id}
            type="button"
            className="nt-page__processing-row"
            onClick={() => useNotetakerViewStore.getState().requestOpen(entry.meeting_id)}
          >
            <span className="nt-page__spinner nt-spin" aria-hidden />
            <span className="nt-page__processing-title">{t('notetaker.processingTitle', { title: entry.title })}</span>
            <span className="nt-page__bar" aria-hidden>
              <span style={{ width: `${percent}%` }} />
            </span>
            <span className="nt-tabular">{percent}%</span>
          </button>
        );
      })}
    </div>
  );
}

interface HeaderProps {
  title: string;
  status: NotetakerStatus | null;
  starting: boolean;
  onStart: (request: StartRequest) => void;
}

/** "Start Notetaker": starts a note named by the back end (date and time). */
function StartButton({ starting, onStart, ...data }: { starting: boolean; onStart: (request: StartRequest) => void } & Record<`data-${string}`, boolean>) {
  const { t } = useTranslation();
  return (
    <NtButton variant="record" disabled={starting} onClick={() => onStart({ kind: 'start', title: null })} {...data}>
      <span className="nt-page__dot nt-page__dot--light" aria-hidden />
      {t('notetaker.start')}
    </NtButton>
  );
}

function Header({ title, status, starting, onStart }: HeaderProps) {
  const { t } = useTranslation();
  const recording = status?.state === 'recording';
  return (
    <div className="nt-page__header">
      <h1 className="nt-page__title">{title}</h1>
      <NtIconButton
        label={t('notetaker.settings.open')}
        icon={<Settings size={16} aria-hidden />}
        onClick={() => useNotetakerViewStore.getState().openSettings('notetaker')}
      />
      {recording ? null : <StartButton starting={starting} onStart={onStart} data-start-notetaker />}
    </div>
  );
}

export function NotetakerPage() {
  const { t } = useTranslation();
  const status = useNotetakerStatus();
  const { settings, save } = useNotetakerSettings();
  const { starting, start } = useStarter();
  const [bannerDismissed, setBannerDismissed] = useState(readBannerDismissed);
  const [scope, setScope] = useState<NoteScope>('all');
  const { events, refreshing, refresh } = useUpcomingEvents();
  const now = useCalendarNow(events);
  const links = settings?.calendar_urls ?? NO_LINKS;
  const calendarErrorOf = useCalendarErrors(links);
  const connected = links.length > 0;
  const recording = status?.state === 'recording';
  const upcoming = upcomingMeetings(events, now);
  const showCard = !recording && connected && upcoming.length > 0;
  const startEvent = (event: { id: string }, join: boolean) => start({ kind: 'join', eventId: event.id, join });
  const title = showCard ? t('notetaker.comingUp.title') : scope === 'upcoming' ? t('notetaker.upcoming.title') : t('notetaker.notes.all');

  const showBanner = !!settings && settings.calendar_urls.length > 0 && !settings.auto_start && !bannerDismissed;
  const banner = showBanner ? (
    <div className="nt-page__banner" data-auto-start-banner>
      <div>
        <div className="nt-page__banner-title">{t('notetaker.banner.title')}</div>
        <div className="nt-page__banner-body">{t('notetaker.banner.body')}</div>
      </div>
      <NtButton
        size="sm"
        variant="ghost"
        onClick={() => {
          setBannerDismissed(true);
          storeBannerDismissed();
        }}
      >
        {t('notetaker.banner.notNow')}
      </NtButton>
      <NtButton size="sm" variant="primary" onClick={() => void save({ auto_start: true })}>
        {t('notetaker.banner.turnOn')}
      </NtButton>
    </div>
  ) : null;

  const frame = (
    <div className="nt-page__frame">
      <Header title={title} status={status} starting={starting} onStart={start} />
      {recording ? <RecordingStrip status={status} /> : null}
      {banner}
      {showCard ? <ComingUpCard events={events} now={now} disabled={starting} onStart={startEvent} /> : null}
      {scope === 'all' ? <ProcessingRows status={status} /> : null}
    </div>
  );
  const upcomingSide = connected ? (
    <>
      <CalendarErrors links={links} errorOf={calendarErrorOf} />
      <UpcomingList events={events} now={now} disabled={starting} onStart={startEvent} />
    </>
  ) : settings ? (
    <CalendarConnection
      add={async (link) => {
        const ok = await save({ calendar_urls: [...settings.calendar_urls, link] });
        if (ok) void refresh();
        return ok;
      }}
    />
  ) : null;
  return (
    <div className="nt-page" data-notetaker-page>
      <NotesScreen
        frame={frame}
        scope={scope}
        onScope={setScope}
        upcomingCount={connected ? upcoming.length : null}
        upcomingActions={
          connected ? (
            <NtIconButton size="sm" label={t('notetaker.upcoming.refresh')} disabled={refreshing} icon={<RefreshCw size={13} aria-hidden />} onClick={() => void refresh()} />
          ) : null
        }
        upcoming={upcomingSide}
        emptyStart={recording ? null : <StartButton starting={starting} onStart={start} data-empty-start />}
      />
      <ConsentDialog saveConsent={() => save({ consent_acknowledged: true })} retry={start} />
    </div>
  );
}
