// The clean-up prompt editor: choose, create, update and delete the prompts.
import { useEffect, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { commands, type LLMPrompt } from '../../lib/commands';
import { cx, NtButton, NtSelect, NtSettingsRow, ntInputClass } from '../../notetaker/kit';
import { useSettings } from '../../stores/settings/useSettings';

const NO_PROMPTS: LLMPrompt[] = [];

/** Whether "Update Prompt" may run: both fields have text and one of them changed. */
export function canUpdatePrompt(stored: LLMPrompt | undefined, name: string, text: string): boolean {
  if (!stored || name.trim() === '' || text.trim() === '') return false;
  return name.trim() !== stored.name || text.trim() !== stored.prompt.trim();
}

export function PostProcessingSettingsPrompts() {
  const { t } = useTranslation();
  const { settings, updateSetting, refreshSettings, isUpdating } = useSettings();
  const prompts = settings?.post_process_prompts ?? NO_PROMPTS;
  const selectedId = settings?.post_process_selected_prompt_id ?? null;
  const selected = prompts.find((p) => p.id === selectedId);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [text, setText] = useState('');
  const selecting = isUpdating('post_process_selected_prompt_id');

  useEffect(() => {
    if (creating) return;
    setName(selected?.name ?? '');
    setText(selected?.prompt ?? '');
  }, [creating, selected?.id, selected?.name, selected?.prompt]);

  const choose = (id: string) => {
    setCreating(false);
    void updateSetting('post_process_selected_prompt_id', id);
  };

  const create = async () => {
    try {
      const answer = await commands.addPostProcessPrompt(name.trim(), text.trim());
      if (answer.status !== 'ok') return;
      await refreshSettings();
      await updateSetting('post_process_selected_prompt_id', answer.data.id);
      setCreating(false);
    } catch (error) {
      console.error('Failed to create prompt:', error);
    }
  };

  const update = async () => {
    if (!selected) return;
    try {
      const answer = await commands.updatePostProcessPrompt(selected.id, name.trim(), text.trim());
      if (answer.status !== 'ok') console.error('Failed to update prompt:', answer.error);
      await refreshSettings();
    } catch (error) {
      console.error('Failed to update prompt:', error);
    }
  };

  const remove = async () => {
    if (!selected) return;
    try {
      const answer = await commands.deletePostProcessPrompt(selected.id);
      if (answer.status !== 'ok') console.error('Failed to delete prompt:', answer.error);
      await refreshSettings();
      setCreating(false);
    } catch (error) {
      console.error('Failed to delete prompt:', error);
    }
  };

  const cancel = () => {
    setCreating(false);
    setName(selected?.name ?? '');
    setText(selected?.prompt ?? '');
  };

  const placeholder = prompts.length === 0 ? t('settings.postProcessing.prompts.noPrompts') : t('settings.postProcessing.prompts.selectPrompt');
  const fields = (
    <div className="ai-prompt">
      <label className="ai-prompt__label">
        {t('settings.postProcessing.prompts.promptLabel')}
        <input
          className={cx(ntInputClass, 'ai-prompt__name')}
          value={name}
          placeholder={t('settings.postProcessing.prompts.promptLabelPlaceholder')}
          onChange={(event) => setName(event.target.value)}
        />
      </label>
      <label className="ai-prompt__label">
        {t('settings.postProcessing.prompts.promptInstructions')}
        <textarea
          className={cx(ntInputClass, 'nt-textarea', 'ai-prompt__text')}
          value={text}
          placeholder={t('settings.postProcessing.prompts.promptInstructionsPlaceholder')}
          onChange={(event) => setText(event.target.value)}
        />
      </label>
      <p className="ai-prompt__tip">
        <Trans i18nKey="settings.postProcessing.prompts.promptTip" components={{ code: <code /> }} />
      </p>
    </div>
  );

  let body;
  if (creating)
    body = (
      <>
        {fields}
        <div className="ai-prompt__buttons">
          <NtButton variant="primary" disabled={name.trim() === '' || text.trim() === ''} onClick={() => void create()}>
            {t('settings.postProcessing.prompts.createPrompt')}
          </NtButton>
          <NtButton onClick={cancel}>{t('settings.postProcessing.prompts.cancel')}</NtButton>
        </div>
      </>
    );
  else if (selected)
    body = (
      <>
        {fields}
        <div className="ai-prompt__buttons">
          <NtButton variant="primary" disabled={!canUpdatePrompt(selected, name, text)} onClick={() => void update()}>
            {t('settings.postProcessing.prompts.updatePrompt')}
          </NtButton>
          <NtButton disabled={prompts.length <= 1} onClick={() => void remove()}>
            {t('settings.postProcessing.prompts.deletePrompt')}
          </NtButton>
        </div>
      </>
    );
  else
    body = (
      <div className="ai-prompt__none">
        {prompts.length > 0 ? t('settings.postProcessing.prompts.selectToEdit') : t('settings.postProcessing.prompts.createFirstPrompt')}
      </div>
    );

  return (
    <NtSettingsRow stacked title={t('settings.postProcessing.prompts.title')} description={t('settings.postProcessing.prompts.description')}>
      <div className="ai-prompts">
        <div className="ai-prompts__choose">
          <NtSelect
            className="ai-prompts__select"
            label={t('settings.postProcessing.prompts.title')}
            value={creating ? '' : (selected?.id ?? '')}
            disabled={selecting || creating}
            options={[{ value: '', label: placeholder }, ...prompts.map((p) => ({ value: p.id, label: p.name }))]}
            onChange={(id) => {
              if (id !== '') choose(id);
            }}
          />
          <NtButton
            variant="primary"
            disabled={creating}
            onClick={() => {
              setCreating(true);
              setName('');
              setText('');
            }}
          >
            {t('settings.postProcessing.prompts.createNew')}
          </NtButton>
        </div>
        {body}
      </div>
    </NtSettingsRow>
  );
}
