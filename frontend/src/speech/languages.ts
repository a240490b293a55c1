// The spoken languages the main window offers wherever a transcription language is chosen or
// shown. Fixed English labels: these are language names, not interface texts; where a name
// stands inside an interface text (a model card's "… only"), it is named in the interface
// language instead.

export interface SpeechLanguage {
  value: string;
  label: string;
}

export const LANGUAGES: readonly SpeechLanguage[] = [
  { value: 'auto', label: 'Auto Detect' },
  { value: 'en', label: 'English' },
  { value: 'zh', label: 'Chinese (Mandarin)' },
  { value: 'yue', label: 'Cantonese' },
  { value: 'de', label: 'German' },
  { value: 'es', label: 'Spanish' },
  { value: 'ru', label: 'Russian' },
  { value: 'ko', label: 'Korean' },
  { value: 'fr', label: 'French' },
  { value: 'ja', label: 'Japanese' },
  { value: 'pt', label: 'Portuguese' },
  { value: 'tr', label: 'Turkish' },
  { value: 'pl', label: 'Polish' },
  { value: 'ca', label: 'Catalan' },
  { value: 'nl', label: 'Dutch' },
  { value: 'ar', label: 'Arabic' },
  { value: 'sv', label: 'Swedish' },
  { value: 'it', label: 'Italian' },
  { value: 'id', label: 'Indonesian' },
  { value: 'hi', label: 'Hindi' },
  { value: 'fi', label: 'Finnish' },
  { value: 'vi', label: 'Vietnamese' },
  { value: 'he', label: 'Hebrew' },
  { value: 'uk', label: 'Ukrainian' },
  { value: 'el', label: 'Greek' },
  { value: 'ms', label: 'Malay' },
  { value: 'cs', label: 'Czech' },
  { value: 'ro', label: 'Romanian' },
  { value: 'da', label: 'Danish' },
  { value: 'hu', label: 'Hungarian' },
  { value: 'ta', label: 'Tamil' },
  { value: 'no', label: 'Norwegian' },
  { value: 'th', label: 'Thai' },
  { value: 'ur', label: 'Urdu' },
  { value: 'hr', label: 'Croatian' },
  { value: 'bg', label: 'Bulgarian' },
  { value: 'lt', label: 'Lithuanian' },
  { value: 'la', label: 'Latin' },
  { value: 'mi', label: 'Maori' },
  { value: 'ml', label: 'Malayalam' },
  { value: 'cy', label: 'Welsh' },
  { value: 'sk', label: 'Slovak' },
  { value: 'te', label: 'Telugu' },
  { value: 'fa', label: 'Persian' },
  { value: 'lv', label: 'Latvian' },
  { value: 'bn', label: 'Bengali' },
  { value: 'sr', label: 'Serbian' },
  { value: 'az', label: 'Azerbaijani' },
  { value: 'sl', label: 'Slovenian' },
  { value: 'kn', label: 'Kannada' },
  { value: 'et', label: 'Estonian' },
  { value: 'mk', label: 'Macedonian' },
  { value: 'br', label: 'Breton' },
  { value: 'eu', label: 'Basque' },
  { value: 'is', label: 'Icelandic' },
  { value: 'ga', label: 'Irish' },
  { value: 'hy', label: 'Armenian' },
  { value: 'ne', label: 'Nepali' },
  { value: 'mn', label: 'Mongolian' },
  { value: 'bs', label: 'Bosnian' },
  { value: 'kk', label: 'Kazakh' },
  { value: 'sq', label: 'Albanian' },
  { value: 'sw', label: 'Swahili' },
  { value: 'gl', label: 'Galician' },
  { value: 'mr', label: 'Marathi' },
  { value: 'pa', label: 'Punjabi' },
  { value: 'si', label: 'Sinhala' },
  { value: 'km', label: 'Khmer' },
  { value: 'sn', label: 'Shona' },
  { value: 'yo', label: 'Yoruba' },
  { value: 'so', label: 'Somali' },
  { value: 'af', label: 'Afrikaans' },
  { value: 'oc', label: 'Occitan' },
  { value: 'ka', label: 'Georgian' },
  { value: 'be', label: 'Belarusian' },
  { value: 'tg', label: 'Tajik' },
  { value: 'sd', label: 'Sindhi' },
  { value: 'gu', label: 'Gujarati' },
  { value: 'am', label: 'Amharic' },
  { value: 'yi', label: 'Yiddish' },
  { value: 'lo', label: 'Lao' },
  { value: 'uz', label: 'Uzbek' },
  { value: 'fo', label: 'Faroese' },
  { value: 'ht', label: 'Haitian Creole' },
  { value: 'ps', label: 'Pashto' },
  { value: 'tk', label: 'Turkmen' },
  { value: 'nn', label: 'Nynorsk' },
  { value: 'mt', label: 'Maltese' },
  { value: 'sa', label: 'Sanskrit' },
  { value: 'lb', label: 'Luxembourgish' },
  { value: 'my', label: 'Myanmar' },
  { value: 'bo', label: 'Tibetan' },
  { value: 'tl', label: 'Filipino (Tagalog)' },
  { value: 'mg', label: 'Malagasy' },
  { value: 'as', label: 'Assamese' },
  { value: 'tt', label: 'Tatar' },
  { value: 'haw', label: 'Hawaiian' },
  { value: 'ln', label: 'Lingala' },
  { value: 'ha', label: 'Hausa' },
  { value: 'ba', label: 'Bashkir' },
  { value: 'jw', label: 'Javanese' },
  { value: 'su', label: 'Sundanese' },
];

/** The languages a filter can choose: every row but automatic detection. */
export const FILTER_LANGUAGES: readonly SpeechLanguage[] = LANGUAGES.filter((row) => row.value !== 'auto');

const LABELS = new Map(LANGUAGES.map((row) => [row.value, row.label]));

// Codes some systems report for a language the table knows under another code.
const ALIASES: Readonly<Record<string, string>> = { nb: 'no', fil: 'tl' };

export function normalizeLanguageCode(code: string): string {
  const base = code.split('-', 1)[0];
  return ALIASES[base] ?? base;
}

export function getLanguageLabel(code: string): string | undefined {
  return LABELS.get(code) ?? LABELS.get(normalizeLanguageCode(code));
}

// Whisper's own code for Javanese; the standard one is jv.
const STANDARD_CODES: Readonly<Record<string, string>> = { jw: 'jv' };

/** The language's name in the interface language `locale`, from the system's language names;
 *  English, and a code the system does not name, keep the table's label (else the code). */
export function languageNameIn(code: string, locale: string): string {
  const own = getLanguageLabel(code);
  if (locale.split('-', 1)[0] === 'en') return own ?? code;
  const base = normalizeLanguageCode(code);
  try {
    const named = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' }).of(STANDARD_CODES[base] ?? base);
    if (named && named !== base) return named;
  } catch {
    // A code the system refuses (not a language tag) keeps the table's label.
  }
  return own ?? code;
}

/** Whether a model listing `supported` codes supports the language `code`. */
export function supportsLanguage(supported: readonly string[], code: string): boolean {
  const wanted = normalizeLanguageCode(code);
  return supported.some((listed) => normalizeLanguageCode(listed) === wanted);
}
