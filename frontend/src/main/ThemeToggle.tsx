// The header's theme button: light → dark → system → light, applied at once and stored.
import { useTranslation } from 'react-i18next';
import { Monitor, Moon, Sun } from 'lucide-react';
import { applyTheme, isTheme, readStoredTheme, type Theme } from '../lib/theme';
import { useSettingsStore } from '../stores/settings/settingsStore';

const NEXT: Record<Theme, Theme> = { light: 'dark', dark: 'system', system: 'light' };
const ICONS = { light: Sun, dark: Moon, system: Monitor } as const;

export function ThemeToggle() {
  const { t } = useTranslation();
  const stored = useSettingsStore((s) => s.settings?.theme);
  const current: Theme = isTheme(stored) ? stored : readStoredTheme();
  const next = NEXT[current];
  const Icon = ICONS[current];
  const label = t('theme.toggle', { current: t(`theme.options.${current}`), next: t(`theme.options.${next}`) });
  const cycle = () => {
    applyTheme(next);
    void useSettingsStore
      .getState()
      .updateSetting('theme', next)
      .then((stored) => {
        if (!stored) applyTheme(current);
      });
  };
  return (
    <button type="button" className="icon-button theme-toggle" data-theme-current={current} title={label} aria-label={label} onClick={cycle}>
      <Icon size={16} aria-hidden />
    </button>
  );
}
