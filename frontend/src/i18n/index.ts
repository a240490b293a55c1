// The translation module, loaded by every page before it renders: the runtime starts in
// English with the whole catalogue, the document follows every switch of language, and the
// page's language is brought in line with the settings without holding up the first render.
// A language chosen in any window then applies in every window at once: the back end
// announces each stored `app_language` to all of them.
import { listen } from '../lib/events';
import { applyLanguageToDocument, followLanguageSetting, syncLanguageFromSettings } from './languages';
import { i18n } from './runtime';

i18n.on('languageChanged', (code: string) => applyLanguageToDocument(code));
void syncLanguageFromSettings();
listen<{ setting?: string; value?: unknown } | null>('settings-changed', (event) => {
  if (event.payload?.setting === 'app_language') void followLanguageSetting(event.payload.value);
}).catch((error) => console.warn('Failed to follow the interface language:', error));

/** Resolved once the texts can be looked up (at once: the catalogue is built in). */
export const i18nReady: Promise<void> = Promise.resolve();

export { i18n };
export { translationResources } from './resources';
export {
  LANGUAGE_METADATA,
  SUPPORTED_LANGUAGES,
  applyLanguageToDocument,
  followLanguageSetting,
  getLanguageDirection,
  getSupportedLanguage,
  isRTLLanguage,
  syncLanguageFromSettings,
  type LanguageMetadata,
  type SupportedLanguage,
} from './languages';
export { AppLanguageSelector, type AppLanguageSelectorProps } from './AppLanguageSelector';
