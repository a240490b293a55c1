// The General and System sections: rows of the main window's settings screens in their grouped
// form, each group a small heading over a bordered card, descriptions as tooltips.
import { useEffect, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { DescriptionTooltips } from '../../components/settings/SettingContainer';
import { ShortcutInput } from '../../components/shortcut';
import { AudioFeedbackToggle, MicrophoneSelector, MuteWhileRecordingToggle } from '../../components/sound';
import { AppLanguageRow } from '../../pages/about/AppLanguageRow';
import { ThemeSelector } from '../../pages/about/ThemeSelector';
import { AutostartToggle, ShowTrayIconToggle } from '../../pages/advanced/AdvancedPage';
import { LanguageSelector } from '../../pages/dictation/LanguageSelector';
import { useModelStore } from '../../stores/models/modelStore';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { NtSectionLabel } from '../kit';

export function SettingsCardGroup({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="nt-settings__group">
      <NtSectionLabel as="h3">{label}</NtSectionLabel>
      <div className="nt-settings__card">
        <DescriptionTooltips value>{children}</DescriptionTooltips>
      </div>
    </div>
  );
}

/** The language row, when no model is chosen or the chosen one lets the user pick a language. */
function DictationLanguageRow() {
  const { models, currentModel } = useModelStore(useShallow((s) => ({ models: s.models, currentModel: s.currentModel })));
  const model = models.find((m) => m.id === currentModel);
  if (model && !model.supports_language_selection) return null;
  return (
    <LanguageSelector
      grouped
      supportedLanguages={model?.supported_languages}
      supportsLanguageDetection={model?.supports_language_detection ?? true}
    />
  );
}

export function GeneralSection() {
  const { t } = useTranslation();
  // A window opened before the devices were listed would offer an empty microphone list.
  useEffect(() => {
    const store = useSettingsStore.getState();
    if (store.audioDevices.length === 0) void store.refreshAudioDevices();
  }, []);
  return (
    <div className="nt-settings__stack" data-settings-section-body="general">
      <SettingsCardGroup label={t('notetaker.settingsModal.groups.dictation')}>
        <ShortcutInput shortcutId="transcribe" grouped />
        <MicrophoneSelector grouped />
        <DictationLanguageRow />
      </SettingsCardGroup>
      <SettingsCardGroup label={t('notetaker.settingsModal.groups.appearance')}>
        <ThemeSelector grouped />
        <AppLanguageRow grouped />
      </SettingsCardGroup>
    </div>
  );
}

export function SystemSection() {
  const { t } = useTranslation();
  return (
    <div className="nt-settings__stack" data-settings-section-body="system">
      <SettingsCardGroup label={t('notetaker.settingsModal.groups.startup')}>
        <AutostartToggle grouped />
        <ShowTrayIconToggle grouped />
      </SettingsCardGroup>
      <SettingsCardGroup label={t('notetaker.settingsModal.groups.sound')}>
        <AudioFeedbackToggle grouped />
        <MuteWhileRecordingToggle grouped />
      </SettingsCardGroup>
    </div>
  );
}
