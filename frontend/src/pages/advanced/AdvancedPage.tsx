// The Advanced section: how the app starts, how a transcript is delivered, how the text is
// cleaned, how much history stays, and the experimental engine options.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { commands, type AvailableAccelerators, type ModelUnloadTimeout } from '../../lib/commands';
import { Dropdown, type DropdownOption } from '../../components/settings/Dropdown';
import { PageHeader } from '../../components/settings/PageHeader';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { SettingsGroup } from '../../components/settings/SettingsGroup';
import { ToggleSwitch } from '../../components/settings/ToggleSwitch';
import { useFinishedValue } from '../../components/settings/useFinishedValue';
import { showError, toast } from '../../lib/toast';
import { useRetentionConfirm } from '../history/useRetentionConfirm';
import { osKind } from '../../main/shellServices';
import { useSettings } from '../../stores/settings/useSettings';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { ortChoices, shownTranscribeChoice, splitTranscribeChoice, transcribeChoices } from './accelerators';
import { CustomWordsEditor, DictionaryEditor } from './ListEditors';
import { TrayNote } from './TrayNote';
import { TypingNote } from './TypingNote';
import '../dictation/dictationPage.css';

interface RowOptions {
  grouped?: boolean;
  descriptionMode?: 'inline' | 'tooltip';
}

function SettingSwitch({ setting, row, fallback, grouped = true }: { setting: string; row: string; fallback: boolean } & RowOptions) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const value = getSetting(setting);
  return (
    <ToggleSwitch
      checked={typeof value === 'boolean' ? value : fallback}
      onChange={(on) => void updateSetting(setting, on)}
      isUpdating={isUpdating(setting)}
      label={t(`settings.advanced.${row}.title`)}
      description={t(`settings.advanced.${row}.description`)}
      grouped={grouped}
    />
  );
}

function SettingDropdown({ setting, row, values, fallback, shown }: { setting: string; row: string; values: readonly string[]; fallback: string; shown?: string }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const options = values.map((value) => ({ value, label: t(`settings.advanced.${row}.options.${value}`) }));
  return (
    <SettingContainer title={t(`settings.advanced.${row}.title`)} description={t(`settings.advanced.${row}.description`)} grouped>
      <Dropdown
        options={options}
        selectedValue={shown ?? (getSetting(setting) as string | undefined) ?? fallback}
        onSelect={(value) => void updateSetting(setting, value)}
        disabled={isUpdating(setting)}
      />
    </SettingContainer>
  );
}

export const StartHiddenToggle = (o: RowOptions) => <SettingSwitch setting="start_hidden" row="startHidden" fallback={false} {...o} />;
export const AutostartToggle = (o: RowOptions) => <SettingSwitch setting="autostart_enabled" row="autostart" fallback={false} {...o} />;
export const ShowTrayIconToggle = (o: RowOptions) => <SettingSwitch setting="show_tray_icon" row="showTrayIcon" fallback {...o} />;

const UNLOAD: readonly ModelUnloadTimeout[] = ['never', 'immediately', 'min2', 'min5', 'min10', 'min15', 'hour1'];

function UnloadModelSelector() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const values = settings?.debug_mode ? [...UNLOAD, 'sec15' as const] : UNLOAD;
  const choose = async (timeout: ModelUnloadTimeout) => {
    try {
      await commands.setModelUnloadTimeout(timeout);
      // Stored by the command itself: only the page's copy follows.
      useSettingsStore.setState((s) => (s.settings ? { settings: { ...s.settings, model_unload_timeout: timeout } } : {}));
    } catch (error) {
      console.error('Failed to update model unload timeout:', error);
    }
  };
  return (
    <SettingContainer title={t('settings.advanced.unloadModel.title')} description={t('settings.advanced.unloadModel.description')} grouped>
      <Dropdown
        options={values.map((value) => ({ value, label: t(`settings.advanced.unloadModel.options.${value}`) }))}
        selectedValue={settings?.model_unload_timeout ?? 'never'}
        onSelect={(value) => void choose(value as ModelUnloadTimeout)}
      />
    </SettingContainer>
  );
}

function PasteMethodSelector() {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const modifier = osKind() === 'macos' ? '⌘' : 'Ctrl';
  const values = ['ctrl_v', 'direct', 'none', 'ctrl_shift_v', 'shift_insert'];
  const options = values.map((value) => ({ value, label: t(`settings.advanced.pasteMethod.options.${value}`, { modifier }) }));
  return (
    <SettingContainer title={t('settings.advanced.pasteMethod.title')} description={t('settings.advanced.pasteMethod.description')} grouped>
      <Dropdown options={options} selectedValue={(getSetting('paste_method') as string | undefined) ?? 'ctrl_v'} onSelect={(v) => void updateSetting('paste_method', v)} disabled={isUpdating('paste_method')} />
    </SettingContainer>
  );
}

function AutoSubmitSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const on = settings?.auto_submit === true;
  const shown = on ? (settings?.auto_submit_key ?? 'enter') : 'off';
  const values = ['off', 'enter', 'ctrl_enter', 'cmd_enter'];
  const choose = async (value: string) => {
    if (value === 'off') {
      await updateSetting('auto_submit', false);
      return;
    }
    const stored = await updateSetting('auto_submit_key', value);
    if (stored && !on) await updateSetting('auto_submit', true);
  };
  return (
    <SettingContainer title={t('settings.advanced.autoSubmit.title')} description={t('settings.advanced.autoSubmit.description')} grouped>
      <Dropdown
        options={values.map((value) => ({ value, label: t(`settings.advanced.autoSubmit.options.${value}`) }))}
        selectedValue={shown}
        onSelect={(v) => void choose(v)}
        disabled={isUpdating('auto_submit') || isUpdating('auto_submit_key')}
      />
    </SettingContainer>
  );
}

/** A base-10 integer of 0 or more, or null. */
export function parseHistoryLimit(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  return Number.parseInt(text, 10);
}

export function HistoryLimitInput() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const confirm = useRetentionConfirm();
  const period = settings?.recording_retention_period ?? 'preserve_limit';
  // Each stored limit runs the clean-up at once, which deletes the unsaved dictations past it.
  const field = useFinishedValue<number>({
    stored: settings?.history_limit ?? 5,
    parse: parseHistoryLimit,
    format: String,
    store: (limit) => void updateSetting('history_limit', limit),
    // Raising the limit deletes nothing; a lower one is stored once it is known to delete
    // nothing or the user has agreed to what it deletes.
    pauseMayStore: (limit, stored) => limit >= stored,
    ask: (limit, unmounted) => void confirm.request({ period, limit }, () => void updateSetting('history_limit', limit), unmounted),
  });
  return (
    <SettingContainer title={t('settings.advanced.historyLimit.title')} description={t('settings.debug.historyLimit.description')} grouped>
      <div className="history-limit">
        <input type="number" className="list-editor__field" data-field="history-limit" min={0} max={1000} {...field} />
        <span>{t('settings.advanced.historyLimit.entries')}</span>
      </div>
      {confirm.dialog}
    </SettingContainer>
  );
}

export function RecordingRetentionPeriodSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const confirm = useRetentionConfirm();
  const count = settings?.history_limit ?? 5;
  const values = ['never', 'preserve_limit', 'days3', 'weeks2', 'months3'];
  // A rule that deletes dictations now is stored only once the user has agreed.
  const choose = (period: string) => void confirm.request({ period, limit: count }, () => void updateSetting('recording_retention_period', period));
  return (
    <SettingContainer title={t('settings.advanced.retention.title')} description={t('settings.debug.recordingRetention.description')} grouped>
      <Dropdown
        options={values.map((value) => ({ value, label: t(`settings.advanced.retention.options.${value}`, { count }) }))}
        selectedValue={settings?.recording_retention_period ?? 'never'}
        onSelect={choose}
        placeholder={t('settings.advanced.retention.placeholder')}
        disabled={isUpdating('recording_retention_period')}
      />
      {confirm.dialog}
    </SettingContainer>
  );
}

function KeyboardImplementationSelector() {
  const { t } = useTranslation();
  const { settings, refreshSettings } = useSettings();
  const shown = settings?.keyboard_implementation ?? 'global_shortcut';
  const options = [
    { value: 'global_shortcut', label: t('settings.advanced.keyboardImplementation.options.global_shortcut', { shell: 'GTK' }) },
    { value: 'tilvo_keys', label: t('settings.advanced.keyboardImplementation.options.tilvo_keys') },
  ];
  const choose = async (value: string) => {
    if (value === shown) return;
    try {
      const answer = await commands.changeKeyboardImplementationSetting(value);
      if (answer.status === 'error') {
        console.error('Failed to update keyboard implementation:', answer.error);
        showError(answer.error);
        return;
      }
      if (answer.data.reset_bindings.length > 0) toast.warning(t('settings.advanced.keyboardImplementation.resetWarning'));
      await refreshSettings();
    } catch (error) {
      console.error('Failed to update keyboard implementation:', error);
    }
  };
  return (
    <SettingContainer title={t('settings.advanced.keyboardImplementation.title')} description={t('settings.advanced.keyboardImplementation.description')} grouped>
      <Dropdown options={options} selectedValue={shown} onSelect={(v) => void choose(v)} />
    </SettingContainer>
  );
}

function AccelerationRows() {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators | null>(null);
  useEffect(() => {
    let current = true;
    commands.getAvailableAccelerators().then(
      (answer) => {
        if (current) setAvailable(answer);
      },
      (error) => console.error('Failed to load accelerators:', error),
    );
    return () => {
      current = false;
    };
  }, [i18n.language]);
  const choices: DropdownOption[] = transcribeChoices(available, { auto: t('settings.advanced.acceleration.auto'), cpu: t('settings.advanced.acceleration.cpu') }, i18n.language);
  const shown = shownTranscribeChoice(settings?.transcribe_accelerator, settings?.transcribe_gpu_device, choices);
  const choose = async (value: string) => {
    const { accelerator, device } = splitTranscribeChoice(value);
    if (await updateSetting('transcribe_gpu_device', device)) await updateSetting('transcribe_accelerator', accelerator);
  };
  const ort = ortChoices(available);
  return (
    <>
      <SettingContainer title={t('settings.advanced.transcribeAcceleration.title')} description={t('settings.advanced.transcribeAcceleration.description')} grouped>
        <Dropdown
          options={choices}
          selectedValue={shown}
          onSelect={(v) => void choose(v)}
          disabled={isUpdating('transcribe_accelerator') || isUpdating('transcribe_gpu_device')}
        />
      </SettingContainer>
      {ort ? (
        <SettingContainer title={t('settings.advanced.ortAcceleration.title')} description={t('settings.advanced.ortAcceleration.description')} grouped>
          <Dropdown
            options={ort}
            selectedValue={settings?.ort_accelerator ?? 'auto'}
            onSelect={(v) => void updateSetting('ort_accelerator', v)}
            disabled={isUpdating('ort_accelerator')}
          />
        </SettingContainer>
      ) : null}
    </>
  );
}

export function AdvancedPage() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const overlayStyle = settings?.overlay_style ?? 'live';
  const position = settings?.overlay_position;
  const shownPosition = position === 'top' || position === 'left' || position === 'right' ? position : 'bottom';
  return (
    <div className="advanced-page">
      <PageHeader title={t('sidebar.advanced')} subtitle={t('pages.advanced.subtitle')} />
      <SettingsGroup title={t('settings.advanced.groups.app')}>
        <StartHiddenToggle />
        <AutostartToggle />
        <ShowTrayIconToggle />
        <TrayNote />
        <SettingDropdown setting="overlay_style" row="overlay" values={['none', 'minimal', 'live']} fallback="live" />
        {overlayStyle !== 'none' ? (
          <SettingDropdown setting="overlay_position" row="overlayPosition" values={['bottom', 'top', 'left', 'right']} fallback="bottom" shown={shownPosition} />
        ) : null}
        <UnloadModelSelector />
        <SettingSwitch setting="experimental_enabled" row="experimental" fallback={false} />
      </SettingsGroup>
      <SettingsGroup title={t('settings.advanced.groups.output')}>
        <PasteMethodSelector />
        <TypingNote />
        <SettingDropdown setting="clipboard_handling" row="clipboardHandling" values={['dont_modify', 'copy_to_clipboard']} fallback="dont_modify" />
        <AutoSubmitSelector />
      </SettingsGroup>
      <SettingsGroup title={t('settings.advanced.groups.transcription')}>
        <SettingSwitch setting="vad_enabled" row="vad" fallback />
        <SettingSwitch setting="filler_word_removal_enabled" row="fillerWords" fallback />
        <SettingDropdown setting="chinese_script" row="chineseScript" values={['as_transcribed', 'simplified', 'traditional']} fallback="as_transcribed" />
        <CustomWordsEditor grouped />
        <DictionaryEditor grouped />
        <SettingSwitch setting="append_trailing_space" row="trailingSpace" fallback={false} />
      </SettingsGroup>
      <SettingsGroup title={t('settings.advanced.groups.history')}>
        <HistoryLimitInput />
        <RecordingRetentionPeriodSelector />
      </SettingsGroup>
      {settings?.experimental_enabled ? (
        <SettingsGroup title={t('settings.advanced.groups.experimental')}>
          <KeyboardImplementationSelector />
          <AccelerationRows />
          <SettingSwitch setting="lazy_stream_close" row="keepMicOpen" fallback={false} />
          <SettingDropdown setting="vad_backend" row="vadBackend" values={['silero', 'earshot']} fallback="silero" />
        </SettingsGroup>
      ) : null}
    </div>
  );
}
