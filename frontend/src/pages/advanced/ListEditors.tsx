// The Custom Words and Dictionary editors. A typed word or rule stays in its field until the
// back end has stored the list: a refused save puts the old list back and the text is kept.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowRight, X } from 'lucide-react';
import type { WordReplacement } from '../../lib/commands';
import { Button } from '../../components/settings/Button';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { showError, toast } from '../../lib/toast';
import { useSettings } from '../../stores/settings/useSettings';
import { addCustomWord, addRule, canAddCustomWord, MAX_PHRASE, normalizeCustomWord, normalizePhrase, phraseTooLong } from './listEditors';

export function CustomWordsEditor({ grouped }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const [text, setText] = useState('');
  const words = (getSetting('custom_words') as string[] | undefined) ?? [];
  const saving = isUpdating('custom_words');

  const add = async () => {
    const result = addCustomWord(words, text);
    if (result.kind === 'invalid') return;
    if (result.kind === 'duplicate') {
      showError(t('settings.advanced.customWords.duplicate', { word: result.word }));
      return;
    }
    if (await updateSetting('custom_words', result.words)) setText('');
  };
  const remove = (word: string) => void updateSetting('custom_words', words.filter((w) => w !== word));

  return (
    <>
      <SettingContainer title={t('settings.advanced.customWords.title')} description={t('settings.advanced.customWords.description')} grouped={grouped}>
        <div className="list-editor">
          <input
            className="list-editor__field"
            data-field="custom-word"
            placeholder={t('settings.advanced.customWords.placeholder')}
            value={text}
            disabled={saving}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void add();
            }}
          />
          <Button size="sm" disabled={saving || !canAddCustomWord(normalizeCustomWord(text))} onClick={() => void add()}>
            {t('settings.advanced.customWords.add')}
          </Button>
        </div>
      </SettingContainer>
      {words.length > 0 ? (
        <div className="list-editor__chips" data-list="custom-words">
          {words.map((word, i) => (
            <button type="button" key={`${i}-${word}`} className="chip" disabled={saving} aria-label={t('settings.advanced.customWords.remove', { word })} onClick={() => remove(word)}>
              <span>{word}</span>
              <X size={12} aria-hidden />
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}

export function DictionaryEditor({ grouped }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdating } = useSettings();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const rules = (getSetting('word_replacements') as WordReplacement[] | undefined) ?? [];
  const saving = isUpdating('word_replacements');
  const tooLong = phraseTooLong(normalizePhrase(from)) || phraseTooLong(normalizePhrase(to));
  const canAdd = normalizePhrase(from) !== '' && !tooLong;

  const add = async () => {
    const result = addRule(rules, from, to);
    if (result.kind === 'invalid') return;
    if (result.replaced) toast(t('settings.advanced.wordReplacements.updated', { from: result.from }));
    if (await updateSetting('word_replacements', result.rules)) {
      setFrom('');
      setTo('');
    }
  };
  const remove = (rule: WordReplacement) => void updateSetting('word_replacements', rules.filter((r) => r.from !== rule.from));
  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') void add();
  };

  return (
    <>
      <SettingContainer title={t('settings.advanced.wordReplacements.title')} description={t('settings.advanced.wordReplacements.description')} grouped={grouped}>
        <div className="list-editor">
          <input className="list-editor__field" data-field="rule-from" aria-label={t('settings.advanced.wordReplacements.from')} placeholder="kal vorend" value={from} disabled={saving} onChange={(e) => setFrom(e.target.value)} onKeyDown={onEnter} />
          <span aria-hidden>→</span>
          <input className="list-editor__field" data-field="rule-to" aria-label={t('settings.advanced.wordReplacements.to')} placeholder="Kalvorend" value={to} disabled={saving} onChange={(e) => setTo(e.target.value)} onKeyDown={onEnter} />
          <Button size="sm" disabled={saving || !canAdd} onClick={() => void add()}>
            {t('settings.advanced.wordReplacements.add')}
          </Button>
        </div>
      </SettingContainer>
      {tooLong ? <div className="list-editor__error">{t('settings.advanced.wordReplacements.tooLong', { max: MAX_PHRASE })}</div> : null}
      {rules.length > 0 ? (
        <div className="list-editor__chips" data-list="word-replacements">
          {rules.map((rule, i) => (
            <button type="button" key={`${i}-${rule.from}`} className="chip" disabled={saving} aria-label={t('settings.advanced.wordReplacements.remove', { from: rule.from })} onClick={() => remove(rule)}>
              <span>{rule.from}</span>
              <ArrowRight size={12} aria-hidden />
              <span>{rule.to === '' ? t('settings.advanced.wordReplacements.removed') : rule.to}</span>
              <X size={12} aria-hidden />
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}
