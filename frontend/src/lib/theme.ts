// The theme every page applies before its first paint: the last applied value from local
// storage first, then the settings' value once the back end answers.
import { commands } from './commands';
import { listen } from './events';

export type Theme = 'system' | 'light' | 'dark';

export const THEME_CHOICES: readonly Theme[] = ['system', 'light', 'dark'];

export const THEME_STORAGE_KEY = 'tilvo.theme';

export function isTheme(value: unknown): value is Theme {
  return typeof value === 'string' && (THEME_CHOICES as readonly string[]).includes(value);
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the theme still applies for this page.
  }
}

export function readStoredTheme(): Theme {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return isTheme(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

export async function syncThemeFromSettings(): Promise<void> {
  try {
    const answer = await commands.getAppSettings();
    if (answer.status !== 'ok') {
      console.error('Failed to sync theme from settings:', answer.error);
      return;
    }
    const theme = (answer.data as { theme?: unknown } | null)?.theme;
    applyTheme(isTheme(theme) ? theme : 'system');
  } catch (error) {
    console.error('Failed to sync theme from settings:', error);
  }
}

/** Follows the back end's "theme-changed" event; a failed subscription is ignored. */
export function followThemeChanges(): void {
  listen<unknown>('theme-changed', (event) => applyTheme(isTheme(event.payload) ? event.payload : 'system')).catch(
    () => {},
  );
}
