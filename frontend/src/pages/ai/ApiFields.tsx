// The provider, base URL, key and model fields of the AI page.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import CreatableSelect from 'react-select/creatable';
import { RefreshCw } from 'lucide-react';
import type { PostProcessProvider } from '../../lib/commands';
import { cx, NtIconButton, NtSelect, ntInputClass } from '../../notetaker/kit';

export function ProviderSelect({ providers, value, onChange, disabled }: { providers: PostProcessProvider[]; value: string; onChange: (id: string) => void; disabled?: boolean }) {
  const { t } = useTranslation();
  return (
    <NtSelect
      className="ai-field ai-field--provider"
      label={t('settings.postProcessing.api.provider.title')}
      value={value}
      disabled={disabled}
      // Provider names are product names; only the user's own endpoint has a word for a label.
      options={providers.map((p) => ({ value: p.id, label: p.id === 'custom' ? t('settings.postProcessing.api.provider.custom') : p.label }))}
      onChange={(id) => {
        if (id !== value) onChange(id);
      }}
    />
  );
}

/** A text field that keeps its own text while the user types and commits when it loses the
 *  focus; a new stored value replaces the text. */
function useCommittedText(stored: string): [string, (text: string) => void] {
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  return [text, setText];
}

export function BaseUrlField({ value, onCommit, disabled }: { value: string; onCommit: (url: string) => void; disabled: boolean }) {
  const { t } = useTranslation();
  const [text, setText] = useCommittedText(value);
  return (
    <input
      className={cx(ntInputClass, 'ai-field ai-field--url')}
      aria-label={t('settings.postProcessing.api.baseUrl.title')}
      value={text}
      placeholder={t('settings.postProcessing.api.baseUrl.placeholder')}
      disabled={disabled}
      title={disabled ? t('settings.postProcessing.api.baseUrl.tooltip') : undefined}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => {
        const url = text.trim();
        if (url !== '' && url !== value) onCommit(url);
      }}
    />
  );
}

export function ApiKeyField({ value, onCommit, disabled }: { value: string; onCommit: (key: string) => void; disabled: boolean }) {
  const { t } = useTranslation();
  const [text, setText] = useCommittedText(value);
  return (
    <input
      type="password"
      autoComplete="off"
      className={cx(ntInputClass, 'ai-field ai-field--key')}
      aria-label={t('settings.postProcessing.api.apiKey.title')}
      value={text}
      placeholder={t('settings.postProcessing.api.apiKey.placeholder')}
      disabled={disabled}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => {
        const key = text.trim();
        if (key !== value) onCommit(key);
      }}
    />
  );
}

interface Option {
  value: string;
  label: string;
}

export interface ModelSelectProps {
  value: string;
  options: string[];
  loading: boolean;
  disabled: boolean;
  onChange: (model: string) => void;
}

export function ModelSelect({ value, options, loading, disabled, onChange }: ModelSelectProps) {
  const { t } = useTranslation();
  const choices = useMemo<Option[]>(() => options.map((name) => ({ value: name, label: name })), [options]);
  const current = value.trim() === '' ? null : { value, label: value };
  return (
    <CreatableSelect<Option, false>
      className="ai-model-select"
      classNamePrefix="ai-model-select"
      inputId="ai-model-select"
      aria-label={t('settings.postProcessing.api.model.title')}
      options={choices}
      value={current}
      isClearable
      isLoading={loading}
      isDisabled={disabled}
      placeholder={
        choices.length > 0 ? t('settings.postProcessing.api.model.placeholderWithOptions') : t('settings.postProcessing.api.model.placeholderNoOptions')
      }
      noOptionsMessage={() => t('common.noOptionsFound')}
      // What a screen reader says about the list, in the interface language too.
      ariaLiveMessages={{
        guidance: ({ context }) =>
          context === 'menu' ? t('settings.postProcessing.api.model.a11y.menu') : context === 'input' ? t('settings.postProcessing.api.model.a11y.input') : '',
        onChange: ({ action, label }) =>
          action === 'clear' ? t('settings.postProcessing.api.model.a11y.cleared') : t('settings.postProcessing.api.model.a11y.chosen', { label }),
        onFocus: ({ label }) => label,
        onFilter: ({ resultsMessage }) => resultsMessage,
      }}
      screenReaderStatus={({ count }) => t('settings.postProcessing.api.model.a11y.results', { total: count })}
      loadingMessage={() => t('common.loading')}
      formatCreateLabel={(input) => t('settings.postProcessing.api.model.useCustom', { value: input })}
      onCreateOption={(input) => {
        const name = input.trim();
        if (name !== '') onChange(name);
      }}
      onChange={(option) => onChange(option ? option.value.trim() : '')}
      menuPlacement="auto"
      unstyled
      classNames={{
        control: (state) => cx('ai-model-select__control', state.isFocused && 'ai-model-select__control--focused'),
        menu: () => 'ai-model-select__menu',
        option: (state) => cx('ai-model-select__option', state.isFocused && 'ai-model-select__option--focused'),
        placeholder: () => 'ai-model-select__placeholder',
        indicatorsContainer: () => 'ai-model-select__indicators',
        noOptionsMessage: () => 'ai-model-select__menu-notice',
      }}
    />
  );
}

export function RefreshModels({ fetching, onRefresh }: { fetching: boolean; onRefresh: () => void }) {
  const { t } = useTranslation();
  return (
    <NtIconButton
      className="ai-refresh"
      bordered
      label={t('settings.postProcessing.api.model.refresh')}
      disabled={fetching}
      onClick={onRefresh}
      icon={<RefreshCw size={14} className={fetching ? 'nt-spin' : undefined} aria-hidden />}
    />
  );
}
