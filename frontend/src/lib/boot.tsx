// Start-up of the four notetaker-style windows (dictation card, live panel, popup, widget).
import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { Rendered } from './rendered';
import { applyTheme, followThemeChanges, readStoredTheme, syncThemeFromSettings } from './theme';

export interface BootOptions {
  /** The window follows the theme instead of always using the dark palette. */
  followTheme?: boolean;
}

export async function bootWindow(Root: ComponentType, options: BootOptions = {}): Promise<void> {
  if (!options.followTheme) document.documentElement.classList.add('nt-dark');
  applyTheme(readStoredTheme());
  void syncThemeFromSettings();
  followThemeChanges();
  try {
    // The first render already has its texts.
    const { i18nReady } = await import('../i18n');
    await i18nReady;
  } catch (error) {
    console.error('Failed to load translations:', error);
    return;
  }
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <Rendered>
        <Root />
      </Rendered>
    </StrictMode>,
  );
}
