// The speech-language row: a searchable list of the languages the active model supports.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown } from 'lucide-react';
import { ResetButton } from '../../components/settings/ResetButton';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { getLanguageLabel } from '../../speech/languages';
import { useSettings } from '../../stores/settings/useSettings';
import { effectiveLanguage, filterLanguages, languageOptions } from './languageChoice';

export interface LanguageSelectorProps {
  grouped?: boolean;
  supportedLanguages?: string[];
  supportsLanguageDetection?: boolean;
}

export function LanguageSelector({ grouped, supportedLanguages, supportsLanguageDetection = true }: LanguageSelectorProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdating } = useSettings();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const stored = (getSetting('selected_language') as string | undefined) ?? 'auto';
  const shown = effectiveLanguage(stored, supportedLanguages, supportsLanguageDetection);
  const options = languageOptions(supportedLanguages, supportsLanguageDetection);
  const filtered = filterLanguages(options, search);
  const updating = isUpdating('selected_language');

  const close = () => {
    setOpen(false);
    setSearch('');
  };
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);
  const pick = (value: string) => {
    void updateSetting('selected_language', value);
    close();
  };

  return (
    <SettingContainer title={t('settings.general.language.title')} description={t('settings.general.language.description')} grouped={grouped}>
      <div className="language-selector" ref={root}>
        <button type="button" className="dropdown__button language-selector__button" disabled={updating} aria-expanded={open} onClick={() => (open ? close() : setOpen(true))}>
          <span className="dropdown__label">{getLanguageLabel(shown) ?? t('settings.general.language.auto')}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
        {updating ? <span className="spinner language-selector__spinner" aria-hidden /> : null}
        {open ? (
          <div className="dropdown__menu language-selector__menu">
            <input
              autoFocus
              className="language-selector__search"
              placeholder={t('settings.general.language.search')}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && filtered.length > 0) pick(filtered[0].value);
                else if (event.key === 'Escape') close();
              }}
            />
            <div className="language-selector__list" role="listbox">
              {filtered.length === 0 ? (
                <div className="dropdown__empty">{t('settings.general.language.noResults')}</div>
              ) : (
                filtered.map((row) => (
                  <button
                    type="button"
                    role="option"
                    key={row.value}
                    aria-selected={row.value === shown}
                    className={`dropdown__option${row.value === shown ? ' dropdown__option--selected' : ''}`}
                    onClick={() => pick(row.value)}
                  >
                    {row.label}
                  </button>
                ))
              )}
            </div>
          </div>
        ) : null}
        <ResetButton atDefault={stored === 'auto'} disabled={updating} onClick={() => void resetSetting('selected_language')} />
      </div>
    </SettingContainer>
  );
}
