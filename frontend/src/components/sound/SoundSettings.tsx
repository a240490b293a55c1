// The seven sound rows: microphone, input channel, muting while dictating, start and stop
// sounds, their theme, volume and output device. Each reads and changes its part of the
// settings through the settings store.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Play } from 'lucide-react';
import { commands } from '../../lib/commands';
import { formatPercent } from '../../lib/format';
import { Dropdown } from '../settings/Dropdown';
import { SettingContainer } from '../settings/SettingContainer';
import { Slider } from '../settings/Slider';
import { ToggleSwitch } from '../settings/ToggleSwitch';
import { osKind } from '../../main/shellServices';
import { useSettings } from '../../stores/settings/useSettings';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { DeviceSelector } from './DeviceSelector';
import './sound.css';
import { DEFAULT_DEVICE, shownDevice } from './deviceChoice';

interface Grouped {
  grouped?: boolean;
}

export function MicrophoneSelector({ grouped }: Grouped) {
  const { t } = useTranslation();
  const { audioDevices, refreshAudioDevices } = useSettings();
  return (
    <DeviceSelector
      setting="selected_microphone"
      devices={audioDevices}
      refresh={refreshAudioDevices}
      title={t('settings.sound.microphone.title')}
      description={t('settings.sound.microphone.description')}
      placeholder={t('settings.sound.microphone.placeholder')}
      defaultLabel={t('settings.sound.microphone.default')}
      grouped={grouped}
    />
  );
}

/** The options of a microphone with `count` channels: the average first, then each channel. */
export function channelOptions(count: number, t: (key: string, values?: Record<string, unknown>) => string) {
  const options = [{ value: 'average', label: t('settings.sound.channel.average') }];
  for (let n = 1; n <= count; n++) options.push({ value: String(n - 1), label: t('settings.sound.channel.channel', { n }) });
  return options;
}

/** The shown option: a stored channel the microphone does not have counts as the average. */
export function shownChannel(stored: number | null | undefined, count: number): string {
  return typeof stored === 'number' && stored >= 0 && stored < count ? String(stored) : 'average';
}

export function ChannelSelector({ grouped }: Grouped) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating, isLoading } = useSettings();
  const microphone = shownDevice(getSetting('selected_microphone') as string | null | undefined);
  const [count, setCount] = useState(1);
  useEffect(() => {
    let current = true;
    setCount(1);
    commands.getMicrophoneChannels(microphone === DEFAULT_DEVICE ? 'default' : microphone).then(
      (answer) => {
        if (current && answer.status === 'ok') setCount(answer.data);
      },
      (error) => console.error('Failed to get microphone channels:', error),
    );
    return () => {
      current = false;
    };
  }, [microphone]);
  if (count <= 1) return null;
  return (
    <SettingContainer title={t('settings.sound.channel.title')} description={t('settings.sound.channel.description')} grouped={grouped}>
      <Dropdown
        options={channelOptions(count, t)}
        selectedValue={shownChannel(getSetting('selected_channel') as number | null | undefined, count)}
        onSelect={(value) => void updateSetting('selected_channel', value === 'average' ? null : Number(value))}
        disabled={isUpdating('selected_channel') || isLoading}
      />
    </SettingContainer>
  );
}

function SettingToggle({ setting, label, grouped }: { setting: string; label: string } & Grouped) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  return (
    <ToggleSwitch
      checked={getSetting(setting) === true}
      onChange={(on) => void updateSetting(setting, on)}
      isUpdating={isUpdating(setting)}
      label={t(`settings.sound.${label}.title`)}
      description={t(`settings.sound.${label}.description`)}
      grouped={grouped}
    />
  );
}

export const MuteWhileRecordingToggle = ({ grouped }: Grouped) => <SettingToggle setting="mute_while_recording" label="muteWhileRecording" grouped={grouped} />;
export const AudioFeedbackToggle = ({ grouped }: Grouped) => <SettingToggle setting="audio_feedback" label="audioFeedback" grouped={grouped} />;

const playStartThenStop = async () => {
  const store = useSettingsStore.getState();
  await store.playTestSound('start');
  await store.playTestSound('stop');
};

export function SoundThemeSelector({ label, description, disabled = false }: { label?: string; description?: string; disabled?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting } = useSettings();
  const customSounds = useSettingsStore((s) => s.customSounds);
  useEffect(() => {
    void useSettingsStore.getState().checkCustomSounds();
  }, []);
  // Theme names are product names and stay as they are.
  const options = [
    { value: 'marimba', label: 'Marimba' },
    { value: 'pop', label: 'Pop' },
    { value: 'soft', label: 'Soft' },
  ];
  if (customSounds.start && customSounds.stop) options.push({ value: 'custom', label: t('settings.sound.theme.custom') });
  const play = t('settings.sound.theme.play');
  return (
    <SettingContainer title={label ?? t('settings.sound.theme.title')} description={description ?? t('settings.sound.theme.description')} grouped disabled={disabled}>
      <div className="sound-theme">
        <Dropdown
          options={options}
          selectedValue={(getSetting('sound_theme') as string | undefined) ?? 'marimba'}
          onSelect={(value) => void updateSetting('sound_theme', value)}
          onOpen={() => void useSettingsStore.getState().checkCustomSounds()}
          disabled={disabled}
        />
        <button type="button" className="btn btn--ghost btn--sm sound-theme__play" title={play} aria-label={play} disabled={disabled} onClick={() => void playStartThenStop()}>
          <Play size={14} aria-hidden />
        </button>
      </div>
    </SettingContainer>
  );
}

export function VolumeSlider({ disabled = false }: { disabled?: boolean }) {
  const { t, i18n } = useTranslation();
  const { getSetting, updateSetting } = useSettings();
  const volume = (getSetting('audio_feedback_volume') as number | undefined) ?? 0.5;
  const preview = async () => {
    const latest = (useSettingsStore.getState().settings?.audio_feedback_volume as number | undefined) ?? 0.5;
    try {
      const answer = await commands.changeAudioFeedbackVolumeSetting(latest);
      if (answer.status === 'error') console.error('Failed to save the volume before the preview:', answer.error);
    } catch (error) {
      console.error('Failed to save the volume before the preview:', error);
    }
    await useSettingsStore.getState().playTestSound('start');
  };
  return (
    <Slider
      value={volume}
      onChange={(value) => void updateSetting('audio_feedback_volume', value)}
      onCommit={() => void preview()}
      min={0}
      max={1}
      step={0.01}
      disabled={disabled}
      label={t('settings.sound.volume.title')}
      description={t('settings.sound.volume.description')}
      formatValue={(v) => formatPercent(v, i18n.language)}
      grouped
    />
  );
}

export function OutputDeviceSelector({ grouped, disabled = false }: Grouped & { disabled?: boolean }) {
  const { t } = useTranslation();
  const { outputDevices, refreshOutputDevices, getSetting } = useSettings();
  const os = osKind();
  const defaultLabel = t(`settings.sound.output.default.${os === 'other' ? 'system' : os}`);
  const fixed = shownDevice(getSetting('selected_output_device') as string | null | undefined) !== DEFAULT_DEVICE;
  return (
    <DeviceSelector
      setting="selected_output_device"
      devices={outputDevices}
      refresh={refreshOutputDevices}
      title={t('settings.sound.output.title')}
      description={t('settings.sound.output.description')}
      placeholder={t('settings.sound.output.placeholder')}
      defaultLabel={defaultLabel}
      hint={fixed ? t('settings.sound.output.fixedHint') : undefined}
      grouped={grouped}
      disabled={disabled}
    />
  );
}
