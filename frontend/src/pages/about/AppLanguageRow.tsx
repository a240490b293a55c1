// The interface-language row: the page switches at once, then `app_language` is stored.
import { useTranslation } from 'react-i18next';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { AppLanguageSelector } from '../../i18n/AppLanguageSelector';
import { useSettings } from '../../stores/settings/useSettings';
import type { RowOptions } from './ThemeSelector';

export function AppLanguageRow({ grouped = false }: RowOptions) {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  return (
    <SettingContainer title={t('appLanguage.title')} description={t('appLanguage.description')} grouped={grouped}>
      <div data-setting="app_language">
        <AppLanguageSelector value={settings?.app_language} onChange={(code) => void updateSetting('app_language', code)} />
      </div>
    </SettingContainer>
  );
}
