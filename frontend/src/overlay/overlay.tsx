import '../i18n';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyTheme, followThemeChanges, readStoredTheme, syncThemeFromSettings } from '../lib/theme';
import { Rendered } from '../lib/rendered';
import { RecordingOverlay } from './RecordingOverlay';
import '../styles/overlay.css';
import './recordingOverlay.css';

applyTheme(readStoredTheme());
void syncThemeFromSettings();
followThemeChanges();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Rendered>
      <RecordingOverlay />
    </Rendered>
  </StrictMode>,
);
