import './i18n';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyTheme, readStoredTheme, syncThemeFromSettings } from './lib/theme';
import { Rendered } from './lib/rendered';
import { platformName } from './lib/transport';
import { App } from './main/App';
import { PageGuard } from './main/PageGuard';
import { useModelStore } from './stores/models/modelStore';
import './styles/main.css';

// Older script engines lack the own-property test that some modules rely on.
if (typeof Object.hasOwn !== 'function') {
  Object.defineProperty(Object, 'hasOwn', {
    value: (object: object, key: PropertyKey) => Object.prototype.hasOwnProperty.call(object, key),
    configurable: true,
    writable: true,
  });
}

const platform = platformName();
if (platform) document.documentElement.setAttribute('data-platform', platform);
applyTheme(readStoredTheme());
void syncThemeFromSettings();
// The model list is wanted by the first screen, whichever it is.
void useModelStore.getState().initialize();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageGuard context="the main window">
      <Rendered>
        <App />
      </Rendered>
    </PageGuard>
  </StrictMode>,
);
