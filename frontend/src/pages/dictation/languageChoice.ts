// Which language the language row shows and offers for a model; the stored setting is never
// rewritten by what is shown.
import { LANGUAGES, normalizeLanguageCode, supportsLanguage, type SpeechLanguage } from '../../speech/languages';

export function effectiveLanguage(stored: string, supported: readonly string[] | undefined, detects: boolean): string {
  const list = supported ?? [];
  if (list.length === 0 || (stored !== 'auto' && supportsLanguage(list, stored))) return normalizeLanguageCode(stored);
  if (detects) return 'auto';
  if (supportsLanguage(list, 'en')) return 'en';
  return normalizeLanguageCode(list[0]);
}

export function languageOptions(supported: readonly string[] | undefined, detects: boolean): SpeechLanguage[] {
  const list = supported ?? [];
  if (list.length === 0) return [...LANGUAGES];
  return LANGUAGES.filter((row) => (row.value === 'auto' ? detects : supportsLanguage(list, row.value)));
}
