// The Debug section: log level, previews, update checks, fine-tuning values with resets, the
// microphone modes and the live log viewer.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/settings/Button';
import { Dropdown } from '../../components/settings/Dropdown';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { SoundThemeSelector } from '../../components/sound';
import { SettingsGroup } from '../../components/settings/SettingsGroup';
import { Slider } from '../../components/settings/Slider';
import { ToggleSwitch } from '../../components/settings/ToggleSwitch';
import { showError, toast } from '../../lib/toast';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { useSettings } from '../../stores/settings/useSettings';
import { previewReleaseNote, RELEASE_NOTES, type ReleaseNote } from '../../whats-new/releaseNotes';
import { WhatsNewDialog } from '../../whats-new/WhatsNewDialog';
import { ClamshellMicrophoneSelector } from './ClamshellMicrophoneSelector';
import { LogViewer } from './LogViewer';
import './debug.css';

const LOG_LEVELS = ['error', 'warn', 'info', 'debug', 'trace'] as const;
const LEVEL_LABELS: Record<(typeof LOG_LEVELS)[number], string> = { error: 'Error', warn: 'Warn', info: 'Info', debug: 'Debug', trace: 'Trace' };

interface TuningRow {
  field: string;
  key: string;
  min: number;
  max: number;
  step: number;
  fallback: number;
  ms: boolean;
}

/** The sliders in page order (rows 6, 7, 8, 10 and 11; the switch of row 9 sits between). The
 *  fallback, shown until the settings arrive, is each field's own default (the paste delays'
 *  differ: 20 ms before the paste, 60 ms after). */
export const TUNING_ROWS: readonly TuningRow[] = [
  { field: 'word_correction_threshold', key: 'wordCorrectionThreshold', min: 0, max: 1, step: 0.01, fallback: 0.18, ms: false },
  { field: 'paste_delay_ms', key: 'pasteDelay', min: 10, max: 5000, step: 10, fallback: 20, ms: true },
  { field: 'paste_delay_after_ms', key: 'pasteDelayAfter', min: 10, max: 5000, step: 10, fallback: 60, ms: true },
  { field: 'hold_threshold_ms', key: 'holdThreshold', min: 100, max: 1000, step: 50, fallback: 300, ms: true },
  { field: 'extra_recording_buffer_ms', key: 'extraRecordingBuffer', min: 0, max: 1500, step: 50, fallback: 0, ms: true },
];

function TuningSlider({ row }: { row: TuningRow }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdating } = useSettings();
  // The reset writes the default record's value, so its label names that value.
  const defaultValue = useSettingsStore((s) => s.defaultSettings?.[row.field]);
  const stored = getSetting(row.field);
  const value = typeof stored === 'number' ? stored : row.fallback;
  const format = (v: number) => (row.ms ? `${v}ms` : v.toFixed(2));
  return (
    <div data-setting={row.field}>
      <Slider
        grouped
        label={t(`settings.debug.${row.key}.title`)}
        description={t(`settings.debug.${row.key}.description`)}
        value={value}
        min={row.min}
        max={row.max}
        step={row.step}
        formatValue={format}
        onChange={(v) => void updateSetting(row.field, v)}
        onReset={() => void resetSetting(row.field)}
        resetLabel={t('settings.debug.resetTo', { value: format(typeof defaultValue === 'number' ? defaultValue : row.fallback) })}
        isResetting={isUpdating(row.field)}
      />
    </div>
  );
}

function useWhatsNewPreview(notes: readonly ReleaseNote[]) {
  const { t } = useTranslation();
  const [note, setNote] = useState<ReleaseNote | null>(null);
  const [preparing, setPreparing] = useState(false);
  const open = () => {
    setPreparing(true);
    try {
      const picked = previewReleaseNote(notes);
      if (picked) setNote(picked);
      else toast.info(t('settings.debug.whatsNewPreview.none'));
    } catch {
      showError(t('settings.debug.whatsNewPreview.failed'));
    } finally {
      setPreparing(false);
    }
  };
  return { note, preparing, open, close: () => setNote(null) };
}

export interface DebugPageProps {
  onPreviewOnboarding?: (step: 'accessibility' | 'model') => void;
  releaseNotes?: readonly ReleaseNote[];
}

export function DebugPage({ onPreviewOnboarding, releaseNotes = RELEASE_NOTES }: DebugPageProps) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting, updateChecksLocked } = useSettings();
  const preview = useWhatsNewPreview(releaseNotes);
  const level = (settings?.log_level as string | undefined) ?? 'debug';
  const locked = updateChecksLocked === true;
  const switchRow = (field: 'reliable_paste' | 'always_on_microphone', key: string, fallback: boolean, descKey = 'description') => (
    <div data-setting={field}>
      <ToggleSwitch
        grouped
        label={t(`settings.debug.${key}.title`)}
        description={t(`settings.debug.${key}.${descKey}`)}
        checked={(settings?.[field] as boolean | undefined) ?? fallback}
        isUpdating={isUpdating(field)}
        onChange={(enabled) => void updateSetting(field, enabled)}
      />
    </div>
  );
  return (
    <div className="debug-page">
      <SettingsGroup title={t('settings.debug.title')}>
        <SettingContainer title={t('settings.debug.logLevel.title')} description={t('settings.debug.logLevel.description')} grouped>
          <div data-setting="log_level">
            <Dropdown
              options={LOG_LEVELS.map((value) => ({ value, label: LEVEL_LABELS[value] }))}
              selectedValue={level}
              disabled={isLoading || isUpdating('log_level')}
              onSelect={(value) => {
                if (value === level) return;
                void updateSetting('log_level', value).then((ok) => {
                  if (!ok) console.error('Failed to update log level:', value);
                });
              }}
            />
          </div>
        </SettingContainer>
        <SettingContainer title={t('settings.debug.whatsNewPreview.title')} description={t('settings.debug.whatsNewPreview.description')} grouped>
          <Button variant="secondary" size="sm" data-preview="whats-new" disabled={preview.preparing} onClick={preview.open}>
            {t('settings.debug.whatsNewPreview.button')}
          </Button>
        </SettingContainer>
        {onPreviewOnboarding ? (
          <SettingContainer title={t('settings.debug.onboardingPreview.title')} description={t('settings.debug.onboardingPreview.description')} grouped>
            <div className="debug-row-controls">
              <Button variant="secondary" size="sm" onClick={() => onPreviewOnboarding('accessibility')}>
                {t('settings.debug.onboardingPreview.permissions')}
              </Button>
              <Button variant="secondary" size="sm" onClick={() => onPreviewOnboarding('model')}>
                {t('settings.debug.onboardingPreview.modelSelection')}
              </Button>
            </div>
          </SettingContainer>
        ) : null}
        <div data-setting="update_checks_enabled">
          <ToggleSwitch
            grouped
            label={t('settings.debug.updateChecks.title')}
            description={locked ? t('settings.debug.updateChecks.locked') : t('settings.debug.updateChecks.description')}
            checked={!locked && settings?.update_checks_enabled !== false}
            disabled={updateChecksLocked !== false}
            isUpdating={isUpdating('update_checks_enabled')}
            onChange={(enabled) => void updateSetting('update_checks_enabled', enabled)}
          />
        </div>
        <div data-setting="sound_theme">
          <SoundThemeSelector label={t('settings.debug.soundTheme.title')} description={t('settings.debug.soundTheme.description')} />
        </div>
        {TUNING_ROWS.slice(0, 3).map((row) => (
          <TuningSlider key={row.field} row={row} />
        ))}
        {switchRow('reliable_paste', 'reliablePaste', false, 'descriptionLinux')}
        {TUNING_ROWS.slice(3).map((row) => (
          <TuningSlider key={row.field} row={row} />
        ))}
        {switchRow('always_on_microphone', 'alwaysOnMicrophone', false)}
        <ClamshellMicrophoneSelector />
        <SettingContainer title={t('settings.debug.liveLogs.title')} description={t('settings.debug.liveLogs.description')} grouped layout="stacked">
          <LogViewer />
        </SettingContainer>
      </SettingsGroup>
      {preview.note ? <WhatsNewDialog note={preview.note} open onDismiss={preview.close} /> : null}
    </div>
  );
}
