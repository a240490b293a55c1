// The translation runtime as the pages use it: every resource present from the start, English
// first and as the fallback, values inserted as they are (pages render texts as plain text),
// plural keys by the language's CLDR categories.
import i18next, { type i18n as I18n, type Resource } from 'i18next';
import { setI18n } from 'react-i18next';
import { translationResources } from './resources';

export function createTranslationRuntime(resources: Resource): I18n {
  const runtime = i18next.createInstance();
  void runtime.init({
    resources,
    lng: 'en',
    fallbackLng: 'en',
    // "zh-TW" falls back to "zh", then to English.
    load: 'all',
    initAsync: false,
    returnNull: false,
    interpolation: { escapeValue: false },
    // Resources never load later, so nothing waits.
    react: { useSuspense: false },
  });
  return runtime;
}

/** The page's runtime, the one its components' lookups use. */
export const i18n: I18n = createTranslationRuntime(translationResources);
setI18n(i18n);
