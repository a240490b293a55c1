// The popup near the bottom-right corner that offers the notetaker: before a calendar meeting,
// when a call is detected, or after a recording started on its own. The back end decides when
// it exists; the page draws it, keeps its time label current and turns buttons into commands.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { commands, type CommandResult, type PopupPayload } from '../../lib/commands';
import { useEvent, useNow } from '../../lib/hooks';
import { FireSwirl } from '../../shared/marks';
import { useDragAfterMove } from '../../lib/windowDrag';
import { CONSENT_REQUIRED } from '../page/startMeeting';
import { dismissDelay, reminderActive, reminderLabel } from './popupLogic';

const dismiss = () => commands.notetakerDismissPopup().catch(() => {});

/** After a start: a missing consent brings up the main window, where the dialog shows. */
async function afterStart(result: Promise<CommandResult<string>>): Promise<void> {
  try {
    const answer = await result;
    if (answer.status === 'error' && answer.error === CONSENT_REQUIRED) await commands.notetakerOpenMain(null).catch(() => {});
  } catch {
    // The back end reports a failed start through its own channels.
  }
  await dismiss();
}

/** The payload of the load-time query, unless an event came first; then every event. */
export function usePopupPayload(): PopupPayload | null {
  const [payload, setPayload] = useState<PopupPayload | null>(null);
  const heard = useRef(false);
  useEvent<PopupPayload | null>('notetaker-popup', (next) => {
    heard.current = true;
    setPayload(next);
  });
  useEffect(() => {
    let live = true;
    commands.notetakerPopupData().then(
      (first) => {
        if (live && !heard.current && first) setPayload(first);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return payload;
}

/** Dismisses a timed popup at its instant; a newer payload replaces the timer. */
export function useTimedDismissal(payload: PopupPayload | null): void {
  useEffect(() => {
    const at = payload?.dismiss_at_ms;
    if (at === null || at === undefined) return;
    const timer = setTimeout(() => void dismiss(), dismissDelay(at, Date.now()));
    return () => clearTimeout(timer);
  }, [payload]);
}

function Action({ primary, onClick, children }: { primary?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={primary ? 'nt-popup__action nt-popup__action--primary nt-brand-fill' : 'nt-popup__action'} onClick={onClick}>
      {children}
    </button>
  );
}

interface View {
  caption: string;
  title: string;
  active: boolean;
  actions: ReactNode;
}

function useView(payload: PopupPayload | null, now: number): View | null {
  const { t } = useTranslation();
  if (!payload) return null;
  const join = (eventId: string, withLink: boolean) => () => void afterStart(commands.notetakerJoinAndStart(eventId, withLink));
  if (payload.kind === 'detected')
    return {
      caption: `${t('notetaker.popup.detected')} · ${t('notetaker.popup.now')}`,
      title: payload.event ? payload.event.title : t('notetaker.popup.callIn', { app: payload.app ?? '' }).trim(),
      active: true,
      actions: (
        <Action primary onClick={() => void afterStart(commands.notetakerStartDetected())}>
          {t('notetaker.start')}
        </Action>
      ),
    };
  if (payload.kind === 'started')
    return {
      caption: t('notetaker.popup.started'),
      title: payload.title ?? '',
      active: true,
      actions: (
        <Action onClick={() => void commands.notetakerStop().catch(() => {}).finally(() => void dismiss())}>{t('notetaker.widget.stop')}</Action>
      ),
    };
  const event = payload.event;
  if (!event) return null;
  return {
    caption: reminderLabel(event.start_ms, now, t),
    title: event.title,
    active: reminderActive(event.start_ms, now),
    actions: event.join_url ? (
      <>
        <Action onClick={join(event.id, false)}>{t('notetaker.popup.startNotes')}</Action>
        <Action primary onClick={join(event.id, true)}>
          {t('notetaker.popup.joinStart')}
        </Action>
      </>
    ) : (
      <Action primary onClick={join(event.id, false)}>
        {t('notetaker.popup.startNotes')}
      </Action>
    ),
  };
}

export function NotetakerPopup() {
  const { t } = useTranslation();
  const payload = usePopupPayload();
  const now = useNow(1000);
  useTimedDismissal(payload);
  const view = useView(payload, now);
  // A click on the popup never starts a move: a move that reaches the window manager after the
  // button is up holds the pointer and keyboard until the next click.
  const drag = useDragAfterMove();
  if (!view) return <div className="nt-popup-empty" />;
  return (
    <div className="nt-popup nt-rise" data-popup-kind={payload?.kind} {...drag}>
      <div className="nt-popup__tile">
        <FireSwirl size={18} active={view.active} />
      </div>
      <div className="nt-popup__text">
        <div className="nt-popup__caption nt-tabular" data-popup-caption>
          {view.caption}
        </div>
        <div className="nt-popup__title" data-popup-title>
          {view.title}
        </div>
      </div>
      <div className="nt-popup__actions">{view.actions}</div>
      <button type="button" className="nt-popup__close" title={t('notetaker.popup.close')} aria-label={t('notetaker.popup.close')} onClick={() => void dismiss()}>
        <X size={12.25} aria-hidden />
      </button>
    </div>
  );
}
