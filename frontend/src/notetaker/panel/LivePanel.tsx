// The live-notes panel: one meeting while it records and while its note is made. It takes the
// live state once at load, then follows the panel, live-line and status events; at the end
// the stored note's transcript replaces the live lines.
import { useEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, ArrowDown, Check, Copy, FileText, KeyRound, Loader2, Pause, Play } from 'lucide-react';
import { commands, type NotetakerStatus, type PanelState, type TranscriptSegment } from '../../lib/commands';
import { formatClock } from '../../lib/format';
import { useEvent } from '../../lib/hooks';
import { AutoStopBanner, useSecondsLeft } from '../../shared/autoStop';
import { FireSwirl } from '../../shared/marks';
import { openAiSettings } from '../kit';
import { groupTranscript, TranscriptView } from '../transcript';
import { useCopied } from '../useCopied';
import { applyLiveSegments, applyPanel, applyStatus, copyAllText, EMPTY_VIEW, nearEnd, processingSteps, type LiveView, type StepRow } from './panelLogic';

const ignore = (call: Promise<unknown>) => void call.catch(() => {});

function useLiveView(): LiveView {
  const [view, setView] = useState<LiveView>(EMPTY_VIEW);
  useEffect(() => {
    let live = true;
    commands.notetakerLiveState().then(
      (state) => {
        if (live) setView((v) => ({ ...v, panel: state.panel ?? v.panel, segments: state.panel ? [...state.segments].sort((a, b) => a.start_ms - b.start_ms) : v.segments }));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEvent<PanelState>('notetaker-panel', (panel) => {
    setView((v) => applyPanel(v, panel));
    if (panel.phase !== 'done' && panel.phase !== 'failed') return;
    commands.notetakerGet(panel.meeting_id).then(
      (answer) => {
        if (answer.status === 'ok' && answer.data)
          setView((v) => (v.panel?.meeting_id === panel.meeting_id ? { ...v, segments: answer.data!.segments } : v));
      },
      () => {},
    );
  });
  useEvent<{ meeting_id: string; segments: TranscriptSegment[] }>('notetaker-live-segment', (p) => setView((v) => applyLiveSegments(v, p.meeting_id, p.segments)));
  useEvent<NotetakerStatus>('notetaker-status', (status) => setView((v) => applyStatus(v, status)));
  return view;
}

const STEP_ICONS: Record<StepRow['state'], ReactElement> = {
  done: (
    <span className="nt-step__icon nt-step__icon--done">
      <Check size={10} strokeWidth={3} aria-hidden />
    </span>
  ),
  active: <Loader2 className="nt-step__icon nt-spin nt-step__icon--active" size={16} aria-hidden />,
  todo: <span className="nt-step__icon nt-step__icon--todo" />,
  muted: <KeyRound className="nt-step__icon nt-step__icon--muted" size={14} aria-hidden />,
  failed: <AlertTriangle className="nt-step__icon nt-step__icon--failed" size={14} aria-hidden />,
};

function ProcessingSteps({ rows }: { rows: StepRow[] }) {
  const { t } = useTranslation();
  return (
    <ol className="nt-steps">
      {rows.map((row) => (
        <li key={row.key} className={`nt-step nt-step--${row.state}`} data-step={row.key} data-state={row.state}>
          {STEP_ICONS[row.state]}
          <span className="nt-step__label">{row.label}</span>
          {row.detail ? <span className="nt-step__detail nt-tabular">{row.detail}</span> : null}
          {row.addKey ? (
            <button type="button" className="nt-step__action" onClick={() => openAiSettings()}>
              {t('settings.ai.addKey')}
            </button>
          ) : null}
        </li>
      ))}
    </ol>
  );
}

export function LivePanel() {
  const { t } = useTranslation();
  const view = useLiveView();
  const { panel } = view;
  const phase = panel?.phase ?? 'recording';
  const recording = phase === 'recording';
  const blocks = useMemo(() => groupTranscript(view.segments), [view.segments]);
  const secondsLeft = useSecondsLeft(view.autoStopAt);
  const [follow, setFollow] = useState(true);
  const [copied, copy] = useCopied();
  const box = useRef<HTMLDivElement>(null);
  const meetingId = panel?.meeting_id;

  useEffect(() => setFollow(true), [meetingId]);
  useEffect(() => {
    if (follow && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [blocks, follow]);

  const statusWord = recording
    ? view.paused
      ? t('notetaker.panel.paused')
      : t('notetaker.panel.live')
    : phase === 'done'
      ? t('notetaker.panel.ready')
      : phase === 'failed'
        ? t('notetaker.panel.failed')
        : t('notetaker.panel.processing');
  const title = panel?.title ?? t('notetaker.panel.title');
  const copyAll = () => copy(copyAllText(blocks, t));
  const openNote = async () => {
    await commands.notetakerOpenMain(meetingId ?? null).catch(() => {});
    ignore(commands.notetakerHidePanel());
  };

  return (
    <div className="nt-panel" data-phase={phase} data-paused={view.paused || undefined}>
      <header className="nt-panel__header">
        <FireSwirl size={22} level={recording && !view.paused ? view.level : 0} active={recording && !view.paused} />
        <div className="nt-panel__heading">
          <div className="nt-panel__title" title={title}>
            {title}
          </div>
          <div className="nt-panel__status" data-panel-status>
            {recording && !view.paused ? <span className="nt-panel__dot nt-pulse" aria-hidden /> : null}
            <span data-status-word>{statusWord}</span>
            {recording ? (
              <>
                <span aria-hidden>·</span>
                <span className="nt-tabular" aria-label={t('notetaker.widget.elapsed')} data-panel-elapsed>
                  {formatClock(view.elapsed)}
                </span>
              </>
            ) : null}
          </div>
        </div>
        <button
          type="button"
          className="nt-panel__icon-btn"
          disabled={blocks.length === 0}
          title={copied ? t('notetaker.panel.copied') : t('notetaker.panel.copyAll')}
          aria-label={copied ? t('notetaker.panel.copied') : t('notetaker.panel.copyAll')}
          onClick={() => void copyAll()}
        >
          {copied ? <Check size={14} className="nt-panel__copied" aria-hidden /> : <Copy size={14} aria-hidden />}
        </button>
        {recording ? (
          view.paused ? (
            <button type="button" className="nt-panel__small-btn" onClick={() => ignore(commands.notetakerResume())} data-panel-resume>
              <Play size={12} aria-hidden />
              {t('notetaker.widget.resume')}
            </button>
          ) : (
            <button type="button" className="nt-panel__small-btn" onClick={() => ignore(commands.notetakerPause())} data-panel-pause>
              <Pause size={12} aria-hidden />
              {t('notetaker.widget.pause')}
            </button>
          )
        ) : null}
      </header>
      {recording && secondsLeft !== null ? <AutoStopBanner secondsLeft={secondsLeft} /> : null}
      <div className="nt-panel__box-wrap">
        <div
          ref={box}
          className="nt-panel__box nt-selectable"
          data-transcript-box
          onScroll={(event) => {
            const el = event.currentTarget;
            const next = nearEnd(el.scrollTop, el.clientHeight, el.scrollHeight);
            if (next !== follow) setFollow(next);
          }}
        >
          {blocks.length === 0 ? (
            <div className="nt-panel__empty">
              <FireSwirl size={28} active={recording} className="nt-panel__empty-swirl" />
              <div>{recording ? t('notetaker.panel.listening') : t('notetaker.panel.noLines')}</div>
              {recording ? <div className="nt-panel__hint">{t('notetaker.panel.listeningHint')}</div> : null}
            </div>
          ) : (
            <TranscriptView blocks={blocks} compact />
          )}
        </div>
        {!follow && blocks.length > 0 ? (
          <button
            type="button"
            className="nt-panel__latest nt-fade"
            onClick={() => {
              box.current?.scrollTo({ top: box.current.scrollHeight, behavior: 'smooth' });
              setFollow(true);
            }}
          >
            <ArrowDown size={12} aria-hidden />
            {t('notetaker.panel.latest')}
          </button>
        ) : null}
      </div>
      {recording ? (
        <footer className="nt-panel__hint">{view.paused ? t('notetaker.panel.pausedHint') : t('notetaker.panel.liveHint')}</footer>
      ) : (
        <footer className="nt-panel__card nt-rise">
          <ProcessingSteps rows={processingSteps(phase, panel?.progress, panel?.summary ?? 'off', panel?.error ?? null, t)} />
          {phase === 'done' || phase === 'failed' ? (
            <button type="button" className="nt-panel__open nt-brand-fill" onClick={() => void openNote()} data-open-note>
              <FileText size={14} aria-hidden />
              {t('notetaker.panel.openNote')}
            </button>
          ) : null}
        </footer>
      )}
    </div>
  );
}
