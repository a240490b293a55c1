// Connecting calendars: the add-link form with its check and the help for three calendar apps,
// shared by the page's connection section (here) and the settings window's Calendars section.
import { useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { NtButton, NtTabs, cx } from '../kit';
import { checkCalendarLink } from './calendarLogic';
import './calendarConnect.css';

/** Answers whether the link was stored. */
export type AddLink = (link: string) => Promise<boolean>;

/** `focus`: the field takes the focus when the form appears (opened by a button), so that what
 *  the user types next lands in it and not in the page behind. */
export function AddLinkForm({ add, focus = false }: { add: AddLink; focus?: boolean }) {
  const { t } = useTranslation();
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focus) field.current?.focus();
  }, [focus]);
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
          ref={field}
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
        <NtButton variant="primary" disabled={text.trim() === '' || saving} onClick={() => void submit()} data-calendar-add>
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
