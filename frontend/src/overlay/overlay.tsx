import '../i18n';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyTheme, followThemeChanges, readStoredTheme, syncThemeFromSettings } from '../lib/theme';
import { WindowRoot } from '../Placeholder';
import '../styles/overlay.css';

applyTheme(readStoredTheme());
void syncThemeFromSettings();
followThemeChanges();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <WindowRoot window="recording_overlay" />
  </StrictMode>,
);
