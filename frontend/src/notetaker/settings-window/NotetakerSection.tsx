// The Notetaker section: recording, reminder and Zunth Bar settings, each saved at once.
import { useTranslation } from 'react-i18next';
import type { NotetakerSettings } from '../../lib/commands';
import type { NotetakerSettingsHook } from '../../lib/hooks';
import { NtButton, NtSection, NtSelect, NtSettingsRow, NtSwitch, openAiSettings, type NtSelectOption } from '../kit';

export const LEAD_CHOICES = [30, 60, 120, 300] as const;
const LANGUAGES = ['english', 'french', 'hinglish', 'dictation'] as const;
const POSITIONS = ['bottom', 'top', 'left', 'right'] as const;

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** Switches whose feature does nothing on this system: shown off and disabled, with the reason
 *  in place of the description. The stored value is left as it is. */
const UNAVAILABLE: Partial<Record<string, string>> = {
  pause_music: 'notetaker.settings.pauseMusicUnavailable',
  menu_bar_meeting: 'notetaker.settings.menuBarUnavailable',
};
type BoolField = { [K in keyof NotetakerSettings]: NotetakerSettings[K] extends boolean ? K : never }[keyof NotetakerSettings];

/** The four lead times, and the stored one as a fifth when it is none of them. */
export function leadOptions(stored: number, t: Translate): NtSelectOption[] {
  const options: NtSelectOption[] = LEAD_CHOICES.map((s) => ({ value: String(s), label: t(`notetaker.settings.lead.${s}`) }));
  if (!(LEAD_CHOICES as readonly number[]).includes(stored)) options.push({ value: String(stored), label: t('notetaker.settings.lead.custom', { count: stored }) });
  return options;
}

export function NotetakerSection({ settings, save, summariesAvailable }: NotetakerSettingsHook & { summariesAvailable: boolean }) {
  const { t } = useTranslation();
  if (!settings) return null;
  const toggle = (field: BoolField, key: string, descKey = `${key}Desc`) => {
    const unavailable = UNAVAILABLE[field];
    return (
      <NtSettingsRow
        title={t(`notetaker.settings.${key}`)}
        description={unavailable ? t(unavailable) : t(`notetaker.settings.${descKey}`)}
        disabled={unavailable !== undefined}
      >
        <span data-nt-setting={field} data-nt-unavailable={unavailable ? '' : undefined}>
          <NtSwitch
            label={t(`notetaker.settings.${key}`)}
            checked={unavailable ? false : settings[field]}
            disabled={unavailable !== undefined}
            onChange={(on) => void save({ [field]: on })}
          />
        </span>
      </NtSettingsRow>
    );
  };
  return (
    <div className="nt-settings__stack" data-settings-section-body="notetaker">
      <NtSection title={t('notetaker.settingsModal.groups.recording')}>
        <NtSettingsRow title={t('notetaker.settings.language.title')} description={t('notetaker.settings.language.desc')}>
          <NtSelect
            className="nt-settings__select--wide"
            label={t('notetaker.settings.language.title')}
            value={settings.meeting_language}
            options={LANGUAGES.map((value) => ({ value, label: t(`notetaker.settings.language.${value}`) }))}
            onChange={(value) => void save({ meeting_language: value as NotetakerSettings['meeting_language'] })}
          />
        </NtSettingsRow>
        {toggle('auto_start', 'autoStart')}
        {toggle('detect_calls', 'detectCalls')}
        {toggle('pause_music', 'pauseMusic')}
        {toggle('show_live_panel', 'livePanel')}
        {toggle('auto_stop', 'autoStop')}
        <NtSettingsRow
          title={t('notetaker.settings.autoSummary')}
          description={summariesAvailable ? t('notetaker.settings.autoSummaryDesc') : t('settings.ai.needsKey')}
        >
          {summariesAvailable ? (
            <NtSwitch label={t('notetaker.settings.autoSummary')} checked={settings.auto_summary} onChange={(on) => void save({ auto_summary: on })} />
          ) : (
            <NtButton size="sm" data-nt-action="add-ai-key" onClick={() => void openAiSettings()}>
              {t('settings.ai.addKey')}
            </NtButton>
          )}
        </NtSettingsRow>
      </NtSection>
      <NtSection title={t('notetaker.settingsModal.groups.reminders')}>
        {toggle('popup_enabled', 'popup')}
        <NtSettingsRow title={t('notetaker.settings.lead.title')} description={t('notetaker.settings.lead.desc')} disabled={!settings.popup_enabled}>
          <NtSelect
            className="nt-settings__select--wide"
            label={t('notetaker.settings.lead.title')}
            value={String(settings.popup_lead_seconds)}
            options={leadOptions(settings.popup_lead_seconds, t)}
            disabled={!settings.popup_enabled}
            onChange={(value) => void save({ popup_lead_seconds: Number(value) })}
          />
        </NtSettingsRow>
        {toggle('menu_bar_meeting', 'menuBar')}
      </NtSection>
      <NtSection title={t('notetaker.settingsModal.groups.vuviZor')}>
        <NtSettingsRow title={t('notetaker.settings.position.title')} description={t('notetaker.settings.position.desc')}>
          <NtSelect
            className="nt-settings__select--narrow"
            label={t('notetaker.settings.position.title')}
            value={settings.widget_position}
            options={POSITIONS.map((value) => ({ value, label: t(`notetaker.settings.position.${value}`) }))}
            onChange={(value) => void save({ widget_position: value as NotetakerSettings['widget_position'], widget_offset: 0.5 })}
          />
        </NtSettingsRow>
      </NtSection>
    </div>
  );
}
