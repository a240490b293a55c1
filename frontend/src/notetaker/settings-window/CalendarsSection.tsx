// The Calendars section: the stored links in their masked form with removal, and the form that
// adds one.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Calendar, Plus, X } from 'lucide-react';
import type { NotetakerSettingsHook } from '../../lib/hooks';
import { NtButton, NtIconButton, NtSection, ntInputClass } from '../kit';
import { checkCalendarLink, maskCalendarLink } from './calendarLink';

function AddLinkForm({ add }: { add: (link: string) => Promise<boolean> }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState(false);
  const [saving, setSaving] = useState(false);
  const submit = async () => {
    const checked = checkCalendarLink(text);
    if (!checked.ok) {
      setInvalid(true);
      return;
    }
    setSaving(true);
    const stored = await add(checked.link);
    setSaving(false);
    if (stored) setText('');
  };
  return (
    <form
      className="nt-calendars__form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <input
        className={`${ntInputClass} nt-calendars__input`}
        type="url"
        value={text}
        placeholder={t('notetaker.connect.placeholder')}
        aria-label={t('notetaker.connect.inputLabel')}
        aria-invalid={invalid}
        onChange={(event) => {
          setText(event.target.value);
          setInvalid(false);
        }}
      />
      <NtButton type="submit" variant="primary" disabled={text.trim() === '' || saving}>
        {t('notetaker.connect.save')}
      </NtButton>
      {invalid ? <p className="nt-calendars__invalid">{t('notetaker.connect.invalid')}</p> : null}
    </form>
  );
}

export function CalendarsSection({ settings, save, onCalendarChanged }: NotetakerSettingsHook & { onCalendarChanged: () => void }) {
  const { t } = useTranslation();
  const links = settings?.calendar_urls ?? [];
  const [adding, setAdding] = useState(links.length === 0);
  const store = async (next: string[]) => {
    const stored = await save({ calendar_urls: next });
    if (stored) onCalendarChanged();
    return stored;
  };
  return (
    <div className="nt-settings__stack" data-settings-section-body="calendars">
      <NtSection title={t('notetaker.settings.calendars')} description={t('notetaker.settings.calendarsDesc')}>
        {links.length === 0 ? <p className="nt-calendars__none">{t('notetaker.settingsModal.noCalendars')}</p> : null}
        {links.map((link, index) => (
          <div className="nt-calendars__row" key={`${index}-${link}`}>
            <Calendar size={14} aria-hidden />
            <span className="nt-calendars__link" data-calendar-link={index}>
              {maskCalendarLink(link)}
            </span>
            <NtIconButton
              size="sm"
              label={t('notetaker.settings.removeCalendar')}
              icon={<X size={14} aria-hidden />}
              onClick={() => void store(links.filter((_, i) => i !== index))}
            />
          </div>
        ))}
        <div className="nt-calendars__add">
          {adding ? (
            <AddLinkForm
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
    </div>
  );
}
