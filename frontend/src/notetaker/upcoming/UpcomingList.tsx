// The upcoming side of the notetaker page: the next meetings by day, each with its start
// buttons; the page's clock (the one the "Coming up" card reads) moves the labels on.
import { useTranslation } from 'react-i18next';
import type { CalendarEvent } from '../../lib/commands';
import { dayLabel, formatTimeOfDay, groupByDay } from '../../lib/format';
import { NtEmptyState, cx } from '../kit';
import { shortPeople } from '../notes/attendees';
import { inProgress, isSoon, relativeLabel, upcomingMeetings } from './calendarLogic';
import { StartButtons, type StartMeeting } from './StartButtons';

export function UpcomingList({
  events,
  now,
  disabled,
  onStart,
}: {
  events: readonly CalendarEvent[];
  now: number;
  disabled: boolean;
  onStart: StartMeeting;
}) {
  const { t, i18n } = useTranslation();
  const groups = groupByDay(upcomingMeetings(events, now), (e) => e.start_ms);
  if (groups.length === 0) return <NtEmptyState title={t('notetaker.upcoming.empty')} body={t('notetaker.upcoming.emptyBody')} />;
  const lang = i18n.language;
  return (
    <div className="nt-upcoming" data-upcoming-list>
      {groups.map((group) => (
        <section key={group.key}>
          <h3 className="nt-upcoming__day">{dayLabel(group.time, now, t, lang)}</h3>
          {group.items.map((event) => {
            const live = inProgress(event, now);
            const soon = isSoon(event, now);
            const label = relativeLabel(event, now, t);
            const people = shortPeople(event.attendees);
            return (
              <div key={event.id} className={cx('nt-upcoming__row', event.declined && 'nt-upcoming__row--declined')} data-event={event.id}>
                <div className="nt-upcoming__time nt-tabular">
                  <div>{formatTimeOfDay(event.start_ms, lang)}</div>
                  <div className="nt-upcoming__end">{formatTimeOfDay(event.end_ms, lang)}</div>
                </div>
                <div className="nt-upcoming__main">
                  <div className="nt-upcoming__title">{event.title}</div>
                  <div className="nt-upcoming__meta">
                    {live ? <span className="nt-page__dot" aria-hidden /> : null}
                    {label ? <span className={cx((live || soon) && 'nt-coming-up__soon')}>{label}</span> : null}
                    {label && people ? ' · ' : null}
                    {people}
                  </div>
                </div>
                <StartButtons event={event} soon={soon} disabled={disabled} onStart={onStart} />
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}
