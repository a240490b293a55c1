// The Calendars section: the stored links in their masked form with removal and the last fetch
// error of each, the add-link form and the help for finding a link.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Calendar, Plus, X } from 'lucide-react';
import { useCalendarErrors, type NotetakerSettingsHook } from '../../lib/hooks';
import { NtButton, NtIconButton, NtSection } from '../kit';
import { AddLinkForm, CalendarHelp } from '../upcoming/CalendarConnect';
import { CalendarError } from '../upcoming/CalendarError';
import { maskLinks } from '../upcoming/calendarLogic';

export function CalendarsSection({ settings, save, onCalendarChanged }: NotetakerSettingsHook & { onCalendarChanged: () => void }) {
  const { t } = useTranslation();
  const links = settings?.calendar_urls ?? [];
  const [adding, setAdding] = useState(links.length === 0);
  const errorOf = useCalendarErrors(links);
  const masked = maskLinks(links, t);
  const store = async (next: string[]) => {
    const stored = await save({ calendar_urls: next });
    if (stored) onCalendarChanged();
    return stored;
  };
  return (
    <div className="nt-settings__stack" data-settings-section-body="calendars">
      <NtSection title={t('notetaker.settings.calendars')} description={t('notetaker.settings.calendarsDesc')}>
        {links.length === 0 ? <p className="nt-calendars__none">{t('notetaker.settingsModal.noCalendars')}</p> : null}
        {links.map((link, index) => {
          const failure = errorOf(link);
          return (
            <div className="nt-calendars__entry" key={`${index}-${link}`}>
              <div className="nt-calendars__row">
                <Calendar size={14} aria-hidden />
                <span className="nt-calendars__link" data-calendar-masked={index}>
                  {masked[index]}
                </span>
                <NtIconButton
                  size="sm"
                  label={t('notetaker.settings.removeCalendar')}
                  icon={<X size={14} aria-hidden />}
                  onClick={() => void store(links.filter((_, i) => i !== index))}
                  data-calendar-remove={index}
                />
              </div>
              {failure === undefined ? null : <CalendarError failure={failure} index={index} />}
            </div>
          );
        })}
        <div className="nt-calendars__add">
          {adding ? (
            <AddLinkForm
              focus
              add={async (link) => {
                const stored = await store([...links, link]);
                if (stored) setAdding(false);
                return stored;
              }}
            />
          ) : (
            <NtButton onClick={() => setAdding(true)} data-calendar="add">
              <Plus size={14} aria-hidden />
              {t('notetaker.settings.addCalendar')}
            </NtButton>
          )}
        </div>
      </NtSection>
      <NtSection title={t('notetaker.calendarHelp.title')}>
        <div className="nt-calendars__help">
          <CalendarHelp />
        </div>
      </NtSection>
    </div>
  );
}
