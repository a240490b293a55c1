// Why a calendar link gave nothing in the last refresh: the translated headline and reason,
// beside the link in the settings and above the upcoming meetings.
import { useTranslation } from 'react-i18next';
import { CircleAlert } from 'lucide-react';
import type { CalendarLinkError } from '../../lib/commands';
import { calendarFailureText, maskLinks } from './calendarLogic';
import './calendarError.css';

export function CalendarError({ failure, index }: { failure: CalendarLinkError; index: number }) {
  const { t } = useTranslation();
  return (
    <p className="nt-calendar-error" role="status" data-calendar-error={index}>
      <CircleAlert size={14} aria-hidden className="nt-calendar-error__icon" />
      <span>
        <span className="nt-calendar-error__title">{t('notetaker.upcoming.fetchFailed')}</span>{' '}
        <span className="nt-calendar-error__reason" title={failure.error}>
          {calendarFailureText(failure, t)}
        </span>
      </span>
    </p>
  );
}

/** The failing links, masked, each with its reason; nothing when every link was fetched. */
export function CalendarErrors({
  links,
  errorOf,
}: {
  links: readonly string[];
  errorOf: (link: string) => CalendarLinkError | undefined;
}) {
  const { t } = useTranslation();
  const masked = maskLinks(links, t);
  const failing = links.flatMap((link, index) => {
    const failure = errorOf(link);
    return failure === undefined ? [] : [{ link, index, failure }];
  });
  if (failing.length === 0) return null;
  return (
    <div className="nt-calendar-errors" data-calendar-errors>
      {failing.map(({ link, index, failure }) => (
        <div key={`${index}-${link}`} className="nt-calendar-errors__item">
          <span className="nt-calendar-errors__link">{masked[index]}</span>
          <CalendarError failure={failure} index={index} />
        </div>
      ))}
    </div>
  );
}
