// The recording pill: the compact pill while recording or working, the streaming card for
// models that stream. Everything it shows comes from the back end's events; the page only
// draws into the window the back end placed.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { commands } from '../lib/commands';
import { useEvent } from '../lib/hooks';
import { startWindowDrag, useDragAfterMove } from '../lib/windowDrag';
import { getLanguageDirection, syncLanguageFromSettings } from '../i18n';
import { EmberMeter, FireSwirl } from '../shared/marks';
import { cardLook, counting, elapsedText, INITIAL_OVERLAY, isNotice, overlayReducer, type OverlayState } from './overlayState';

const SLOW_LOAD_MS = 2000;
const FOLLOW_SLACK_PX = 16;

function CancelButton({ label }: { label: string }) {
  return (
    <button type="button" className="pill-btn pill-btn--cancel" title={label} aria-label={label} onClick={() => void commands.cancelOperation().catch(() => {})}>
      <svg viewBox="0 0 10 10" aria-hidden>
        <path d="M2 2 L8 8 M8 2 L2 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    </button>
  );
}

function FinishButton({ label }: { label: string }) {
  return (
    <button type="button" className="pill-btn pill-btn--finish" title={label} aria-label={label} onClick={() => void commands.finishRecording().catch(() => {})}>
      <svg viewBox="0 0 10 10" aria-hidden>
        <path d="M1.8 5.3 L4.1 7.5 L8.2 2.6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" fill="none" />
      </svg>
    </button>
  );
}

function Spinner({ label }: { label?: string }) {
  return <span className="pill-spinner" role={label ? 'status' : undefined} aria-label={label} title={label} />;
}

function useOverlayEvents(dispatch: (action: Parameters<typeof overlayReducer>[1]) => void) {
  const slowTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // A show or hide event is newer than the answer of the load-time query.
  const heard = useRef(false);
  const afterShow = () => {
    // A language chosen in the main window applies from the next dictation on.
    void syncLanguageFromSettings();
    commands.getAppSettings().then(
      (answer) => {
        if (answer.status === 'ok') dispatch({ type: 'placement', placement: answer.data.overlay_position });
      },
      () => {},
    );
  };
  useEvent<string>('show-overlay', (kind) => {
    heard.current = true;
    dispatch({ type: 'show', kind });
    afterShow();
  });
  useEvent('hide-overlay', () => {
    heard.current = true;
    dispatch({ type: 'hide' });
  });
  // A page that loads while a dictation runs (late at start-up, or again after its page
  // stopped) takes up what the pill shows now.
  useEffect(() => {
    let live = true;
    commands.overlayState().then(
      (now) => {
        if (!live || heard.current || !now) return;
        dispatch({ type: 'current', kind: now.state, ready: now.ready });
        afterShow();
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // Asked once, at the page's start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEvent('recording-ready', () => dispatch({ type: 'ready' }));
  useEvent<unknown>('mic-level', (level) => dispatch({ type: 'level', level }));
  useEvent<unknown>('stream-text-event', (payload) => dispatch({ type: 'text', payload }));
  useEvent<unknown>('stream-phase-event', (payload) => dispatch({ type: 'phase', payload }));
  useEvent<unknown>('overlay-placement', (placement) => dispatch({ type: 'placement', placement }));
  useEvent<{ event_type?: string } | null>('model-state-changed', (payload) => {
    const type = payload?.event_type;
    if (type === 'loading_started') {
      clearTimeout(slowTimer.current);
      dispatch({ type: 'loading', started: true });
      slowTimer.current = setTimeout(() => dispatch({ type: 'slow' }), SLOW_LOAD_MS);
    } else if (type === 'loading_completed' || type === 'loading_failed') {
      clearTimeout(slowTimer.current);
      dispatch({ type: 'loading', started: false });
    }
  });
  useEffect(() => () => clearTimeout(slowTimer.current), []);
}

function useElapsedCounter(state: OverlayState, dispatch: (action: { type: 'tick' }) => void) {
  const on = counting(state);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => dispatch({ type: 'tick' }), 1000);
    return () => clearInterval(timer);
  }, [on, state.generation, dispatch]);
}

/** Keeps the newest words in view while the user has not scrolled away from them. */
function useFollowNewest(state: OverlayState) {
  const box = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const overflowing = useRef(false);
  useEffect(() => {
    follow.current = true;
    overflowing.current = false;
  }, [state.generation]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    overflowing.current = el.scrollHeight - el.clientHeight > 1;
    el.dataset.overflowing = String(overflowing.current);
    if (follow.current) el.scrollTop = el.scrollHeight;
  }, [state.stream]);
  const onScroll = () => {
    const el = box.current;
    if (el) follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
  };
  return { box, onScroll };
}

export function RecordingOverlay() {
  const { t, i18n } = useTranslation();
  const [state, dispatch] = useReducer(overlayReducer, INITIAL_OVERLAY);
  useOverlayEvents(dispatch);
  useElapsedCounter(state, dispatch);
  const follow = useFollowNewest(state);

  // A click on the pill leaves the focus and the keyboard where they are (the text goes to the
  // window the dictation started in); only a drag moves the pill, and docks it where it is left.
  const drag = useDragAfterMove(() => {
    commands.overlayDragStart().catch(() => {});
    startWindowDrag();
  });

  const dir = getLanguageDirection(i18n.language);
  if (!state.visible) return <div className="overlay-root" data-state="hidden" dir={dir} />;

  const busy = state.modelLoading ? t('overlay.loadingModel') : t('overlay.transcribing');
  const cancel = <CancelButton label={t('overlay.cancel')} />;
  // The cancel key is let go when the recording stops: while the text is made, this button is
  // the way to cancel, and says so.
  const cancelWorking = <CancelButton label={t('overlay.cancelWorking')} />;
  const finish = <FinishButton label={t('overlay.finish')} />;
  const rootProps = {
    className: `overlay-root overlay-root--${state.placement}`,
    'data-state': state.kind,
    'data-placement': state.placement,
    dir,
  };

  if (state.kind === 'streaming') {
    const look = cardLook(state);
    const label = state.workKind === 'polishing' ? t('overlay.processing') : busy;
    const row = look.working ? (
      <div className="pill-row pill-row--card">
        <div className="pill-cell pill-cell--start">{cancelWorking}</div>
        <div className="pill-cell pill-cell--middle">
          <span className="pill-label">{label}</span>
        </div>
        <div className="pill-cell pill-cell--end">
          <Spinner />
        </div>
      </div>
    ) : (
      <div className="pill-row pill-row--card">
        <div className="pill-cell pill-cell--start">{cancel}</div>
        <div className="pill-cell pill-cell--middle">
          <FireSwirl size={13} level={state.ready ? state.level : 0} className={state.ready ? '' : 'fire-swirl--waiting'} />
          <EmberMeter level={state.level} ready={state.ready} dot={4} />
        </div>
        <div className="pill-cell pill-cell--end">
          <span className="pill-timer">{elapsedText(state.elapsed)}</span>
          {finish}
        </div>
      </div>
    );
    const textBox = look.open ? (
      <div className="stream-text" ref={follow.box} onScroll={follow.onScroll} data-no-drag>
        <p className="stream-text__paragraph">
          {look.showLoading ? <span className="stream-text__loading">{t('overlay.loadingModel')}</span> : null}
          {state.stream.committed !== '' ? `${state.stream.committed} ` : null}
          {state.stream.tentative !== '' ? <span className="stream-text__tentative">{state.stream.tentative}</span> : null}
          {look.working || look.showLoading ? null : <span className="stream-text__caret" aria-hidden />}
        </p>
      </div>
    ) : null;
    const shape = look.open ? 'open' : look.narrow ? 'narrow' : 'rest';
    return (
      <div {...rootProps}>
        <div
          key={state.generation}
          className={`pill pill--card pill--card-${shape}`}
          data-shape={shape}
          data-generation={state.generation}
          {...drag}
        >
          {state.placement === 'top' ? (
            <>
              {row}
              {textBox}
            </>
          ) : (
            <>
              {textBox}
              {row}
            </>
          )}
        </div>
      </div>
    );
  }

  if (isNotice(state.kind)) {
    const notice = {
      disk_full: t('overlay.diskFull'),
      audio_lost: t('overlay.audioLost'),
      nothing_recognized: t('overlay.nothingRecognized'),
      transcription_failed: t('overlay.transcriptionFailed'),
      focus_moved: t('overlay.focusMoved'),
      ai_timeout: t('overlay.aiTimeout'),
      ai_provider_error: t('overlay.aiProviderError'),
      ai_invalid_answer: t('overlay.aiInvalidAnswer'),
      ai_unreachable: t('overlay.aiUnreachable'),
      ai_too_long: t('overlay.aiTooLong'),
      ai_failed: t('overlay.aiFailed'),
    }[state.kind];
    return (
      <div {...rootProps}>
        <div className="pill pill--notice" data-notice={state.kind} role="alert" title={notice} {...drag}>
          <span className="pill-notice">{notice}</span>
        </div>
      </div>
    );
  }

  const vertical = state.placement === 'left' || state.placement === 'right';
  const working = state.kind === 'transcribing' || state.kind === 'processing';
  const label = state.kind === 'processing' ? t('overlay.processing') : busy;
  let cells;
  if (working && vertical) cells = [cancelWorking, <Spinner label={label} />, null];
  else if (working) cells = [cancelWorking, <span className="pill-label">{label}</span>, <Spinner />];
  else cells = [cancel, <EmberMeter level={state.level} vertical={vertical} ready={state.ready} dot={5} />, finish];
  return (
    <div {...rootProps}>
      <div
        className={`pill pill--compact${vertical ? ' pill--vertical' : ''}${working ? ' pill--working' : ''}`}
        data-row={working ? 'working' : 'recording'}
        {...drag}
      >
        <div className="pill-row pill-row--compact">
          <div className="pill-cell pill-cell--start">{cells[0]}</div>
          <div className="pill-cell pill-cell--middle">{cells[1]}</div>
          <div className="pill-cell pill-cell--end">{cells[2]}</div>
        </div>
      </div>
    </div>
  );
}
