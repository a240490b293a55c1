// The start buttons of one meeting: "Start notes" and, with a meeting link, "Join + Start".
import { useTranslation } from 'react-i18next';
import { Video } from 'lucide-react';
import type { CalendarEvent } from '../../lib/commands';
import { NtButton } from '../kit';

export type StartMeeting = (event: CalendarEvent, join: boolean) => void;

export interface StartButtonsProps {
  event: CalendarEvent;
  soon: boolean;
  disabled: boolean;
  onStart: StartMeeting;
  className?: string;
}

export function StartButtons({ event, soon, disabled, onStart, className }: StartButtonsProps) {
  const { t } = useTranslation();
  if (event.declined) return null;
  const variant = soon ? 'primary' : 'secondary';
  return (
    <span className={className ?? 'nt-start-buttons'}>
      {event.join_url ? (
        <>
          <NtButton size="sm" variant="ghost" disabled={disabled} onClick={() => onStart(event, false)}>
            {t('notetaker.popup.startNotes')}
          </NtButton>
          <NtButton size="sm" variant={variant} disabled={disabled} onClick={() => onStart(event, true)}>
            <Video size={13} aria-hidden />
            {t('notetaker.upcoming.joinStart')}
          </NtButton>
        </>
      ) : (
        <NtButton size="sm" variant={variant} disabled={disabled} onClick={() => onStart(event, false)}>
          {t('notetaker.popup.startNotes')}
        </NtButton>
      )}
    </span>
  );
}
