// Connecting calendars: the add-link form with its check, the help for three calendar apps,
// the page's connection section and the settings window's list of masked links.
import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Calendar, Plus, Trash2 } from 'lucide-react';
import type { NotetakerSettings } from '../../lib/commands';
import { NtButton, NtIconButton, NtSection, NtTabs, cx } from '../kit';
import { checkCalendarLink, maskLink } from './calendarLogic';

/** Answers whether the link was stored. */
export type AddLink = (link: string) => Promise<boolean>;

export function AddLinkForm({ add, filled = true }: { add: AddLink; filled?: boolean }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState(false);
  const [saving, setSaving] = useState(false);
  const messageId = useId();
  const submit = async () => {
    const checked = checkCalendarLink(text);
    if (!checked.ok) {
      setInvalid(true);
      return;
    }
    setSaving(true);
    try {
      if ((await add(checked.link)) !== false) setText('');
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="nt-link-form">
      <div className="nt-link-form__row">
        <input
          className={cx('nt-input', 'nt-link-form__field')}
          type="url"
          value={text}
          placeholder={t('notetaker.connect.placeholder')}
          aria-label={t('notetaker.connect.inputLabel')}
          aria-invalid={invalid || undefined}
          aria-describedby={invalid ? messageId : undefined}
          onChange={(event) => {
            setText(event.target.value);
            setInvalid(false);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && text.trim() !== '' && !saving) void submit();
          }}
          data-calendar-link
        />
        <NtButton variant={filled ? 'primary' : 'secondary'} disabled={text.trim() === '' || saving} onClick={() => void submit()} data-calendar-add>
          {t('notetaker.connect.save')}
        </NtButton>
      </div>
      {invalid ? (
        <div id={messageId} className="nt-link-form__invalid" role="alert">
          {t('notetaker.connect.invalid')}
        </div>
      ) : null}
    </div>
  );
}

const APPS = [
  ['google', 5],
  ['outlook', 5],
  ['apple', 4],
] as const;

export function CalendarHelp() {
  const { t } = useTranslation();
  const [app, setApp] = useState<string>('google');
  const steps = APPS.find(([key]) => key === app)?.[1] ?? 0;
  return (
    <div className="nt-calendar-help">
      <NtTabs label={t('notetaker.calendarHelp.pick')} items={APPS.map(([key]) => ({ key, label: t(`notetaker.calendarHelp.${key}.name`) }))} value={app} onChange={setApp} />
      <ol className="nt-calendar-help__steps">
        {Array.from({ length: steps }, (_, i) => (
          <li key={i}>
            <span className="nt-calendar-help__badge">{i + 1}</span>
            {t(`notetaker.calendarHelp.${app}.step${i + 1}`)}
          </li>
        ))}
      </ol>
      <p className="nt-calendar-help__secret">{t('notetaker.calendarHelp.secret')}</p>
    </div>
  );
}

/** The page's upcoming side before any calendar is connected. */
export function CalendarConnection({ add }: { add: AddLink }) {
  const { t } = useTranslation();
  return (
    <section className="nt-connect" data-calendar-connect>
      <h2 className="nt-connect__title">{t('notetaker.connect.title')}</h2>
      <p className="nt-connect__body">{t('notetaker.connect.body')}</p>
      <CalendarHelp />
      <AddLinkForm add={add} />
    </section>
  );
}

export interface CalendarsSectionProps {
  settings: NotetakerSettings;
  save: (partial: Partial<NotetakerSettings>) => Promise<boolean>;
  onCalendarChanged: () => void;
}

/** The notetaker settings window's "Calendars" section. */
export function CalendarsSection({ settings, save, onCalendarChanged }: CalendarsSectionProps) {
  const { t } = useTranslation();
  const links = settings.calendar_urls;
  const [adding, setAdding] = useState(() => links.length === 0);
  const change = async (next: string[]) => {
    const ok = await save({ calendar_urls: next });
    if (ok) onCalendarChanged();
    return ok;
  };
  return (
    <>
      <NtSection title={t('notetaker.settings.calendars')} description={t('notetaker.settings.calendarsDesc')}>
        {links.length === 0 ? <p className="nt-calendars__none">{t('notetaker.settingsModal.noCalendars')}</p> : null}
        <ul className="nt-calendars" data-calendar-links>
          {links.map((link, index) => (
            <li key={`${index}:${link}`} className="nt-calendars__row">
              <Calendar size={14} aria-hidden />
              <span className="nt-calendars__link">{maskLink(link)}</span>
              <NtIconButton
                size="sm"
                label={t('notetaker.settings.removeCalendar')}
                icon={<Trash2 size={13} aria-hidden />}
                onClick={() => void change(links.filter((_, i) => i !== index))}
              />
            </li>
          ))}
        </ul>
        {adding ? (
          <AddLinkForm
            add={async (link) => {
              const ok = await change([...links, link]);
              if (ok) setAdding(false);
              return ok;
            }}
          />
        ) : (
          <NtButton size="sm" onClick={() => setAdding(true)}>
            <Plus size={13} aria-hidden />
            {t('notetaker.settings.addCalendar')}
          </NtButton>
        )}
      </NtSection>
      <NtSection title={t('notetaker.calendarHelp.title')}>
        <CalendarHelp />
      </NtSection>
    </>
  );
}
