// The interface-language choice: the 26 languages in menu order, each as its native name
// with the English one in brackets. Picking one switches this page at once; the host then
// stores the code (the settings store's `app_language`).
import { useTranslation } from 'react-i18next';
import { SUPPORTED_LANGUAGES, getSupportedLanguage } from './languages';

export interface AppLanguageSelectorProps {
  /** The stored `app_language`. */
  value: string | null | undefined;
  /** Stores the picked code. */
  onChange: (code: string) => void;
}

export function AppLanguageSelector({ value, onChange }: AppLanguageSelectorProps) {
  const { t, i18n } = useTranslation();
  const selected = getSupportedLanguage(value) ?? i18n.language;
  const pick = async (code: string) => {
    await i18n.changeLanguage(code);
    onChange(code);
  };
  return (
    <select
      className="nt-language-select"
      aria-label={t('appLanguage.title')}
      value={selected}
      onChange={(event) => void pick(event.target.value)}
    >
      {SUPPORTED_LANGUAGES.map((language) => (
        <option key={language.code} value={language.code}>
          {`${language.nativeName} (${language.name})`}
        </option>
      ))}
    </select>
  );
}
