// The translation module, loaded by every page before it renders: the runtime starts in
// English with the whole catalogue, the document follows every switch of language, and the
// page's language is brought in line with the settings without holding up the first render.
// A language chosen in another window is taken up when this window next takes the focus: the
// back end announces no language change.
import { applyLanguageToDocument, syncLanguageFromSettings } from './languages';
import { i18n } from './runtime';

i18n.on('languageChanged', (code: string) => applyLanguageToDocument(code));
void syncLanguageFromSettings();
window.addEventListener('focus', () => void syncLanguageFromSettings());

/** Resolved once the texts can be looked up (at once: the catalogue is built in). */
export const i18nReady: Promise<void> = Promise.resolve();

export { i18n };
export { translationResources } from './resources';
export {
  LANGUAGE_METADATA,
  SUPPORTED_LANGUAGES,
  applyLanguageToDocument,
  getLanguageDirection,
  getSupportedLanguage,
  isRTLLanguage,
  syncLanguageFromSettings,
  type LanguageMetadata,
  type SupportedLanguage,
} from './languages';
export { AppLanguageSelector, type AppLanguageSelectorProps } from './AppLanguageSelector';
