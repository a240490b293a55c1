// The "coming up" card at the top of the notetaker page: the first day of upcoming meetings,
// its lead meeting with people and start buttons always visible.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CalendarEvent } from '../../lib/commands';
import { formatTimeRange, groupByDay, initials, localMidnight } from '../../lib/format';
import { NtAvatarStack, cx } from '../kit';
import { displayName } from '../notes/attendees';
import { inProgress, isSoon, relativeLabel, upcomingMeetings } from './calendarLogic';
import { StartButtons, type StartMeeting } from './StartButtons';

const LISTED = 4;

export function peopleText(attendees: readonly string[], t: (key: string, values?: Record<string, unknown>) => string): string {
  const names = attendees.map(displayName);
  if (names.length <= 3) return names.join(', ');
  return `${names.slice(0, 2).join(', ')} ${t('notetaker.nextUp.andMore', { count: names.length - 2 })}`;
}

export interface ComingUpCardProps {
  events: readonly CalendarEvent[];
  now: number;
  disabled: boolean;
  onStart: StartMeeting;
}

export function ComingUpCard({ events, now, disabled, onStart }: ComingUpCardProps) {
  const { t, i18n } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const group = groupByDay(upcomingMeetings(events, now), (e) => e.start_ms)[0];
  if (!group) return null;
  const lang = i18n.language;
  const day = new Date(group.time);
  const lead = group.items.find((e) => !e.declined) ?? null;
  const shown = expanded ? group.items : group.items.slice(0, LISTED);
  const hidden = group.items.length - LISTED;
  return (
    <section className="nt-coming-up" data-coming-up>
      <div className="nt-coming-up__date">
        <div className="nt-coming-up__weekday">
          {localMidnight(group.time) === localMidnight(now) ? t('notetaker.day.today') : day.toLocaleDateString(lang, { weekday: 'short' })}
        </div>
        <div className="nt-coming-up__day">{day.getDate()}</div>
        <div className="nt-coming-up__month">{day.toLocaleDateString(lang, { month: 'short' })}</div>
      </div>
      <ul className="nt-coming-up__list">
        {shown.map((event) => {
          const isLead = event === lead;
          const live = inProgress(event, now);
          const soon = isSoon(event, now);
          const label = isLead || live ? relativeLabel(event, now, t) : null;
          return (
            <li key={event.id} className={cx('nt-coming-up__row', isLead && 'nt-coming-up__row--lead', event.declined && 'nt-coming-up__row--declined')} data-event={event.id}>
              <div className="nt-coming-up__main">
                <div className="nt-coming-up__title">{event.title}</div>
                <div className="nt-coming-up__meta nt-tabular">
                  {formatTimeRange(event.start_ms, event.end_ms, lang)}
                  {label ? (
                    <>
                      {' · '}
                      <span className={cx(soon && 'nt-coming-up__soon')}>
                        {live ? <span className="nt-page__dot" aria-hidden /> : null}
                        {label}
                      </span>
                    </>
                  ) : null}
                </div>
                {isLead && event.attendees.length > 0 ? (
                  <div className="nt-coming-up__people" title={event.attendees.join(', ')}>
                    <NtAvatarStack names={event.attendees} initials={initials} max={4} size={20} />
                    <span>{peopleText(event.attendees, t)}</span>
                  </div>
                ) : null}
              </div>
              <StartButtons
                event={event}
                soon={isLead && soon}
                disabled={disabled}
                onStart={onStart}
                className={isLead ? 'nt-start-buttons' : 'nt-start-buttons nt-start-buttons--hover'}
              />
            </li>
          );
        })}
        {hidden > 0 ? (
          <li>
            <button type="button" className="nt-coming-up__toggle" onClick={() => setExpanded(!expanded)}>
              {expanded ? t('notetaker.comingUp.showLess') : t('notetaker.comingUp.showMore', { count: hidden })}
            </button>
          </li>
        ) : null}
      </ul>
    </section>
  );
}
