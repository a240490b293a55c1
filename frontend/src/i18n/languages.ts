// The interface languages: their names, menu order and writing direction, and the rule that
// turns a stored setting or the system's locale into one of them.
import { commands } from '../lib/commands';
import { invoke } from '../lib/transport';
import { LOCALE_CODES } from './resources';
import { i18n } from './runtime';

export interface LanguageMetadata {
  name: string;
  nativeName: string;
  priority: number;
  direction?: 'rtl';
}

export interface SupportedLanguage {
  code: string;
  name: string;
  nativeName: string;
  priority?: number;
}

export const LANGUAGE_METADATA: Readonly<Record<string, LanguageMetadata>> = {
  en: { name: 'English', nativeName: 'English', priority: 1 },
  zh: { name: 'Simplified Chinese', nativeName: '简体中文', priority: 2 },
  'zh-TW': { name: 'Traditional Chinese', nativeName: '繁體中文', priority: 3 },
  es: { name: 'Spanish', nativeName: 'Español', priority: 4 },
  fr: { name: 'French', nativeName: 'Français', priority: 5 },
  de: { name: 'German', nativeName: 'Deutsch', priority: 6 },
  ja: { name: 'Japanese', nativeName: '日本語', priority: 7 },
  ko: { name: 'Korean', nativeName: '한국어', priority: 8 },
  vi: { name: 'Vietnamese', nativeName: 'Tiếng Việt', priority: 9 },
  pl: { name: 'Polish', nativeName: 'Polski', priority: 10 },
  it: { name: 'Italian', nativeName: 'Italiano', priority: 11 },
  ru: { name: 'Russian', nativeName: 'Русский', priority: 12 },
  uk: { name: 'Ukrainian', nativeName: 'Українська', priority: 13 },
  pt: { name: 'Portuguese', nativeName: 'Português', priority: 14 },
  cs: { name: 'Czech', nativeName: 'Čeština', priority: 15 },
  tr: { name: 'Turkish', nativeName: 'Türkçe', priority: 16 },
  ar: { name: 'Arabic', nativeName: 'العربية', priority: 17, direction: 'rtl' },
  he: { name: 'Hebrew', nativeName: 'עברית', priority: 18, direction: 'rtl' },
  sv: { name: 'Swedish', nativeName: 'Svenska', priority: 19 },
  bg: { name: 'Bulgarian', nativeName: 'Български', priority: 20 },
  nl: { name: 'Dutch', nativeName: 'Nederlands', priority: 21 },
  ne: { name: 'Nepali', nativeName: 'नेपाली', priority: 22 },
  hi: { name: 'Hindi', nativeName: 'हिन्दी', priority: 23 },
  da: { name: 'Danish', nativeName: 'Dansk', priority: 24 },
  ca: { name: 'Catalan', nativeName: 'Català', priority: 25 },
  id: { name: 'Indonesian', nativeName: 'Bahasa Indonesia', priority: 26 },
};

/** The languages of the given locale codes in menu order; a code without metadata is kept
 *  under its own name, after those with a priority. */
export function buildSupportedLanguages(codes: readonly string[]): SupportedLanguage[] {
  const records = codes.map((code): SupportedLanguage => {
    const row = LANGUAGE_METADATA[code];
    if (row) return { code, name: row.name, nativeName: row.nativeName, priority: row.priority };
    console.warn(`Language metadata missing for locale "${code}"`);
    return { code, name: code, nativeName: code };
  });
  return records.sort((a, b) => {
    if (a.priority !== undefined && b.priority !== undefined) return a.priority - b.priority;
    if (a.priority !== undefined) return -1;
    if (b.priority !== undefined) return 1;
    return a.name.localeCompare(b.name);
  });
}

/** Maps a tag from the settings or the system ("de-DE", "pt_BR", "zh-Hant-HK") to one of
 *  `codes` in its own form, or null. */
export function matchSupportedLanguage(tag: string | null | undefined, codes: readonly string[]): string | null {
  if (!tag) return null;
  const normalised = tag.toLowerCase().replace(/_/g, '-');
  const parts = normalised.split('-');
  const base = parts[0];
  const hant = parts.includes('hant');
  const hans = parts.includes('hans');
  const traditionalRegion = parts.some((p) => p === 'tw' || p === 'hk' || p === 'mo');
  const byLower = (wanted: string) => codes.find((code) => code.toLowerCase() === wanted) ?? null;
  const whole = byLower(normalised);
  if (whole) return whole;
  let candidate = base;
  if (base === 'zh' && (hant || (traditionalRegion && !hans))) candidate = 'zh-tw';
  else if (base === 'yue') candidate = hans ? 'zh' : 'zh-tw';
  return byLower(candidate);
}

export function isRTLLanguage(code: string | null | undefined): boolean {
  if (!code) return false;
  const base = code.split('-')[0].toLowerCase();
  const row = Object.entries(LANGUAGE_METADATA).find(([key]) => key.toLowerCase() === base)?.[1];
  return row?.direction === 'rtl';
}

export function getLanguageDirection(code: string | null | undefined): 'rtl' | 'ltr' {
  return isRTLLanguage(code) ? 'rtl' : 'ltr';
}

/** Gives the document the language's direction and code. */
export function applyLanguageToDocument(code: string): void {
  const root = document.documentElement;
  root.setAttribute('dir', getLanguageDirection(code));
  root.setAttribute('lang', code);
}


export const SUPPORTED_LANGUAGES: readonly SupportedLanguage[] = buildSupportedLanguages(LOCALE_CODES);

const SUPPORTED_CODES = SUPPORTED_LANGUAGES.map((language) => language.code);

export function getSupportedLanguage(tag: string | null | undefined): string | null {
  return matchSupportedLanguage(tag, SUPPORTED_CODES);
}

/** The system's locale as the shell reports it, a language tag or null. */
export function osLocale(): Promise<string | null> {
  return invoke<string | null>('shell_os_locale');
}

async function switchTo(tag: string | null | undefined): Promise<void> {
  const code = getSupportedLanguage(tag);
  if (code && code !== i18n.language) await i18n.changeLanguage(code);
}

/** Follows an `app_language` stored in another window (or this one): a value that matches a
 *  language switches to it, an empty one hands the choice to the settings and system locale
 *  as at load. */
export async function followLanguageSetting(value: unknown): Promise<void> {
  try {
    if (typeof value === 'string' && value !== '') await switchTo(value);
    else await syncLanguageFromSettings();
  } catch (error) {
    console.warn('Failed to follow the interface language:', error);
  }
}

/** Brings the page's language in line with `app_language`, or with the system's locale when
 *  the setting is empty or unreadable. A stored value that matches no language changes
 *  nothing. */
export async function syncLanguageFromSettings(): Promise<void> {
  try {
    const answer = await commands.getAppSettings();
    const stored = answer.status === 'ok' ? answer.data?.app_language : undefined;
    if (typeof stored === 'string' && stored !== '') {
      await switchTo(stored);
      return;
    }
    await switchTo(await osLocale());
  } catch (error) {
    console.warn('Failed to sync language from settings:', error);
  }
}
