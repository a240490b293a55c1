// The Dictation section ("general"): the shortcut and model at a glance, the shortcuts and how
// they behave, the active model's language settings, and the sound settings.
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { PageHeader } from '../../components/settings/PageHeader';
import { SettingsGroup } from '../../components/settings/SettingsGroup';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { Dropdown } from '../../components/settings/Dropdown';
import { ToggleSwitch } from '../../components/settings/ToggleSwitch';
import { formatKeyCombination, ShortcutInput } from '../../components/shortcut';
import {
  AudioFeedbackToggle,
  ChannelSelector,
  MicrophoneSelector,
  MuteWhileRecordingToggle,
  OutputDeviceSelector,
  SoundThemeSelector,
  VolumeSlider,
} from '../../components/sound';
import { platformName } from '../../lib/transport';
import { osKind } from '../../main/shellServices';
import { useModelStore } from '../../stores/models/modelStore';
import { useSettings } from '../../stores/settings/useSettings';
import { DesktopShortcutNote } from './DesktopShortcutNote';
import { LanguageSelector } from './LanguageSelector';
import './dictationPage.css';

const MAC_SYMBOLS: Readonly<Record<string, string>> = { option: '⌥', command: '⌘', cmd: '⌘', shift: '⇧', control: '⌃', ctrl: '⌃' };

export function KeyCap({ label, mac }: { label: string; mac: boolean }) {
  let shown = label;
  let symbol: string | undefined;
  if (mac) {
    shown = label.toLowerCase().replace(/^(left|right) /, '');
    symbol = MAC_SYMBOLS[shown];
  }
  return (
    <span className="key-cap">
      {symbol ? (
        <span className="key-cap__symbol" aria-hidden>
          {symbol}
        </span>
      ) : null}
      {shown}
    </span>
  );
}

function HeroStatus() {
  const { t } = useTranslation();
  const { models, currentModel, downloadProgress } = useModelStore(
    useShallow((s) => ({ models: s.models, currentModel: s.currentModel, downloadProgress: s.downloadProgress })),
  );
  const current = models.find((m) => m.id === currentModel);
  const download = Object.values(downloadProgress)[0];
  const downloading = download ? models.find((m) => m.id === download.model_id) : undefined;
  let text: string;
  if (download && downloading) text = t('settings.general.hero.downloading', { model: downloading.name, percent: Math.round(download.percentage) });
  else if (current) text = t('settings.general.hero.listening', { model: current.name });
  else text = t('settings.general.hero.noModel');
  return (
    <div className="dictation-hero__status">
      <span className={`dictation-hero__dot${current?.is_downloaded ? ' dictation-hero__dot--ready' : ''}`} aria-hidden />
      <span>{text}</span>
    </div>
  );
}

export function DictationHero() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const keys = settings?.bindings?.transcribe?.current_binding;
  const activation = settings?.shortcut_activation ?? 'toggle';
  const mac = osKind() === 'macos';
  const parts = keys ? formatKeyCombination(keys, t).split(' + ').filter((part) => part !== '') : [];
  return (
    <section className="dictation-hero">
      <div className="dictation-hero__eyebrow">{t('settings.general.hero.eyebrow')}</div>
      {parts.length > 0 ? (
        <div className="dictation-hero__keys">
          {parts.map((part, i) => (
            <span key={`${i}-${part}`} className="dictation-hero__key">
              {i > 0 ? (
                <span className="dictation-hero__plus" aria-hidden>
                  +
                </span>
              ) : null}
              <KeyCap label={part} mac={mac} />
            </span>
          ))}
        </div>
      ) : (
        <div className="dictation-hero__none">{t('settings.general.hero.noShortcut')}</div>
      )}
      <p className="dictation-hero__sentence">{t(`settings.general.hero.activation.${activation}`)}</p>
      <HeroStatus />
    </section>
  );
}

export function ShortcutActivationSelector({ grouped }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const options = (['hold_or_toggle', 'push_to_talk', 'toggle'] as const).map((value) => ({
    value,
    label: t(`settings.general.activation.options.${value}.label`),
    description: t(`settings.general.activation.options.${value}.description`),
  }));
  return (
    <SettingContainer title={t('settings.general.activation.title')} description={t('settings.general.activation.description')} grouped={grouped}>
      <Dropdown
        options={options}
        selectedValue={(getSetting('shortcut_activation') as string | undefined) ?? 'hold_or_toggle'}
        onSelect={(value) => void updateSetting('shortcut_activation', value)}
        disabled={isUpdating('shortcut_activation')}
        menuClassName="dropdown__menu dropdown__menu--end activation-menu"
      />
    </SettingContainer>
  );
}

export function TranslateToEnglishToggle({ grouped }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  return (
    <ToggleSwitch
      checked={getSetting('translate_to_english') === true}
      onChange={(on) => void updateSetting('translate_to_english', on)}
      isUpdating={isUpdating('translate_to_english')}
      label={t('settings.general.translateToEnglish.title')}
      description={t('settings.general.translateToEnglish.description')}
      grouped={grouped}
    />
  );
}

export function ModelSettingsGroup() {
  const { t } = useTranslation();
  const { models, currentModel } = useModelStore(useShallow((s) => ({ models: s.models, currentModel: s.currentModel })));
  const model = models.find((m) => m.id === currentModel);
  if (!model || (!model.supports_language_selection && !model.supports_translation)) return null;
  return (
    <SettingsGroup title={t('settings.general.modelGroup', { model: model.name })}>
      {model.supports_language_selection ? (
        <LanguageSelector grouped supportedLanguages={model.supported_languages} supportsLanguageDetection={model.supports_language_detection} />
      ) : null}
      {model.supports_translation ? <TranslateToEnglishToggle grouped /> : null}
    </SettingsGroup>
  );
}

export function DictationPage() {
  const { t } = useTranslation();
  const { audioFeedbackEnabled } = useSettings();
  const linux = platformName() === 'linux';
  return (
    <div className="dictation-page">
      <PageHeader title={t('sidebar.dictation')} subtitle={t('pages.dictation.subtitle')} />
      <DictationHero />
      <SettingsGroup title={t('settings.general.groups.shortcuts')}>
        <DesktopShortcutNote />
        <ShortcutInput shortcutId="transcribe" grouped />
        <ShortcutActivationSelector grouped />
        {linux ? null : <ShortcutInput shortcutId="cancel" grouped />}
      </SettingsGroup>
      <ModelSettingsGroup />
      <SettingsGroup title={t('settings.general.groups.sound')}>
        <MicrophoneSelector grouped />
        <ChannelSelector grouped />
        <MuteWhileRecordingToggle grouped />
        <AudioFeedbackToggle grouped />
        <SoundThemeSelector label={t('settings.general.soundTheme.title')} description={t('settings.general.soundTheme.description')} disabled={!audioFeedbackEnabled} />
        <VolumeSlider disabled={!audioFeedbackEnabled} />
        <OutputDeviceSelector grouped disabled={!audioFeedbackEnabled} />
      </SettingsGroup>
    </div>
  );
}
