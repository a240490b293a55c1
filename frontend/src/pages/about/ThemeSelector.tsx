// The theme row: applied to the page at once, then stored.
import { useTranslation } from 'react-i18next';
import { Dropdown } from '../../components/settings/Dropdown';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { applyTheme, isTheme, THEME_CHOICES, type Theme } from '../../lib/theme';
import { useSettings } from '../../stores/settings/useSettings';

export interface RowOptions {
  grouped?: boolean;
}

export function ThemeSelector({ grouped = false }: RowOptions) {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const current: Theme = isTheme(settings?.theme) ? settings.theme : 'system';
  const choose = (value: string) => {
    if (!isTheme(value)) return;
    applyTheme(value);
    void updateSetting('theme', value).then((stored) => {
      if (!stored) applyTheme(current);
    });
  };
  return (
    <SettingContainer title={t('theme.title')} description={t('theme.description')} grouped={grouped}>
      <div data-setting="theme">
        <Dropdown options={THEME_CHOICES.map((value) => ({ value, label: t(`theme.options.${value}`) }))} selectedValue={current} onSelect={choose} />
      </div>
    </SettingContainer>
  );
}
