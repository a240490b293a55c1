// The snippet editor card: the phrase, the text to paste, one line of advice, Cancel and Save.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/settings/Button';
import { cx, ntInputClass } from '../../notetaker/kit';
import type { EditorChecks, SnippetEditor } from './snippetRules';

export interface SnippetEditorCardProps {
  editor: SnippetEditor;
  checks: EditorChecks;
  disabled: boolean;
  onChange: (editor: SnippetEditor) => void;
  onCancel: () => void;
  onSave: () => void;
}

export function SnippetEditorCard({ editor, checks, disabled, onChange, onCancel, onSave }: SnippetEditorCardProps) {
  const { t } = useTranslation();
  const trigger = useRef<HTMLInputElement>(null);
  useEffect(() => trigger.current?.focus(), []);
  const onExpansionKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && checks.canSave) {
      event.preventDefault();
      onSave();
    }
  };
  const { message } = checks;
  return (
    <div className="snippet-editor" data-snippet-editor={editor.original ?? ''}>
      <label className="snippet-editor__label">
        {t('snippets.triggerLabel')}
        <input
          ref={trigger}
          className={ntInputClass}
          value={editor.trigger}
          placeholder={t('snippets.triggerPlaceholder')}
          disabled={disabled}
          onChange={(event) => onChange({ ...editor, trigger: event.target.value })}
        />
      </label>
      <label className="snippet-editor__label">
        {t('snippets.expansionLabel')}
        <textarea
          className={cx(ntInputClass, 'nt-textarea')}
          value={editor.expansion}
          placeholder={t('snippets.expansionPlaceholder')}
          disabled={disabled}
          onChange={(event) => onChange({ ...editor, expansion: event.target.value })}
          onKeyDown={onExpansionKey}
        />
      </label>
      <p className="snippet-editor__message">{message ? t(message.key, message) : null}</p>
      <div className="snippet-editor__buttons">
        <Button variant="ghost" disabled={disabled} onClick={onCancel}>
          {t('snippets.cancel')}
        </Button>
        <Button variant="primary" disabled={!checks.canSave} onClick={onSave}>
          {t('snippets.save')}
        </Button>
      </div>
    </div>
  );
}
