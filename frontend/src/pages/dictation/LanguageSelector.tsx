// The speech-language row: a searchable list of the languages the active model supports.
import { useTranslation } from 'react-i18next';
import { ChevronDown } from 'lucide-react';
import { ResetButton } from '../../components/settings/ResetButton';
import { SearchableListMenu, useSearchableList } from '../../components/settings/SearchableList';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { getLanguageLabel } from '../../speech/languages';
import { useSettings } from '../../stores/settings/useSettings';
import { effectiveLanguage, languageOptions } from './languageChoice';

export interface LanguageSelectorProps {
  grouped?: boolean;
  supportedLanguages?: string[];
  supportsLanguageDetection?: boolean;
}

export function LanguageSelector({ grouped, supportedLanguages, supportsLanguageDetection = true }: LanguageSelectorProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdating } = useSettings();
  const stored = (getSetting('selected_language') as string | undefined) ?? 'auto';
  const shown = effectiveLanguage(stored, supportedLanguages, supportsLanguageDetection);
  const list = useSearchableList(languageOptions(supportedLanguages, supportsLanguageDetection), (value) => void updateSetting('selected_language', value));
  const updating = isUpdating('selected_language');

  return (
    <SettingContainer title={t('settings.general.language.title')} description={t('settings.general.language.description')} grouped={grouped}>
      <div className="language-selector" ref={list.root}>
        <button type="button" className="dropdown__button language-selector__button" disabled={updating} aria-expanded={list.open} onClick={list.toggle}>
          <span className="dropdown__label">{getLanguageLabel(shown) ?? t('settings.general.language.auto')}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
        {updating ? <span className="spinner language-selector__spinner" aria-hidden /> : null}
        {list.open ? (
          <SearchableListMenu
            list={list}
            className="dropdown__menu language-selector__menu"
            placeholder={t('settings.general.language.search')}
            emptyText={t('settings.general.language.noResults')}
            selected={shown}
          />
        ) : null}
        <ResetButton atDefault={stored === 'auto'} disabled={updating} onClick={() => void resetSetting('selected_language')} />
      </div>
    </SettingContainer>
  );
}
