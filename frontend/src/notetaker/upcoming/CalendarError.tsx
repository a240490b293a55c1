// Why a calendar link gave nothing in the last refresh: the translated headline and the back
// end's reason, beside the link in the settings and above the upcoming meetings.
import { useTranslation } from 'react-i18next';
import { CircleAlert } from 'lucide-react';
import { maskLink } from './calendarLogic';
import './calendarError.css';

export function CalendarError({ reason, index }: { reason: string; index: number }) {
  const { t } = useTranslation();
  return (
    <p className="nt-calendar-error" role="status" data-calendar-error={index}>
      <CircleAlert size={14} aria-hidden className="nt-calendar-error__icon" />
      <span>
        <span className="nt-calendar-error__title">{t('notetaker.upcoming.fetchFailed')}</span>{' '}
        <span className="nt-calendar-error__reason">{reason}</span>
      </span>
    </p>
  );
}

/** The failing links, masked, each with its reason; nothing when every link was fetched. */
export function CalendarErrors({ links, errorOf }: { links: readonly string[]; errorOf: (link: string) => string | undefined }) {
  const failing = links.flatMap((link, index) => {
    const reason = errorOf(link);
    return reason === undefined ? [] : [{ link, index, reason }];
  });
  if (failing.length === 0) return null;
  return (
    <div className="nt-calendar-errors" data-calendar-errors>
      {failing.map(({ link, index, reason }) => (
        <div key={`${index}-${link}`} className="nt-calendar-errors__item">
          <span className="nt-calendar-errors__link">{maskLink(link)}</span>
          <CalendarError reason={reason} index={index} />
        </div>
      ))}
    </div>
  );
}
