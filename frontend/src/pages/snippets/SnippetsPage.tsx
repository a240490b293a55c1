// The Snippets section: the list of spoken phrases and the text each pastes, with an editor
// for a new or an existing snippet. The editor closes only once the back end has stored the
// list, so a refused save keeps what the user typed.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, Plus, Scissors, Trash2 } from 'lucide-react';
import { Button } from '../../components/settings/Button';
import { PageHeader } from '../../components/settings/PageHeader';
import type { Snippet } from '../../lib/commands';
import { NtIconButton } from '../../notetaker/kit';
import { useSettings } from '../../stores/settings/useSettings';
import { SnippetEditorCard } from './SnippetEditorCard';
import { checkEditor, listWithout, sameTrigger, savedList, type SnippetEditor } from './snippetRules';
import './snippets.css';

const NO_SNIPPETS: Snippet[] = [];

export function SnippetsPage() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  const [editor, setEditor] = useState<SnippetEditor | null>(null);
  const stored = settings?.snippets ?? NO_SNIPPETS;
  const updating = isUpdating('snippets');
  const checks = editor ? checkEditor(editor, stored, updating) : null;

  const save = async () => {
    if (!editor || !checks?.canSave) return;
    const snippet = { trigger: checks.trigger, expansion: checks.expansion };
    const saving = editor;
    if (await updateSetting('snippets', savedList(stored, saving.original, snippet))) {
      setEditor((now) => (now === saving ? null : now));
    }
  };

  const remove = async (trigger: string) => {
    if (await updateSetting('snippets', listWithout(stored, trigger))) {
      setEditor((now) => (now && now.original !== null && sameTrigger(now.original, trigger) ? null : now));
    }
  };

  const card = (open: SnippetEditor) => (
    <SnippetEditorCard
      editor={open}
      checks={checks!}
      disabled={updating}
      onChange={setEditor}
      onCancel={() => setEditor(null)}
      onSave={() => void save()}
    />
  );

  return (
    <div className="snippets-page">
      <PageHeader
        title={t('snippets.title')}
        subtitle={t('snippets.subtitle')}
        actions={
          <Button variant="primary" disabled={updating} onClick={() => setEditor({ original: null, trigger: '', expansion: '' })}>
            <Plus size={14} aria-hidden />
            {t('snippets.add')}
          </Button>
        }
      />
      {editor && editor.original === null ? card(editor) : null}
      {stored.length === 0 && !editor ? (
        <div className="snippets-page__empty">
          <Scissors size={22} aria-hidden />
          <div className="snippets-page__empty-title">{t('snippets.emptyTitle')}</div>
          <div className="snippets-page__empty-hint">{t('snippets.emptyHint')}</div>
        </div>
      ) : stored.length > 0 ? (
        <ul className="snippets-list">
          {stored.map((snippet) =>
            editor && editor.original !== null && sameTrigger(editor.original, snippet.trigger) ? (
              <li key={snippet.trigger}>{card(editor)}</li>
            ) : (
              <li key={snippet.trigger} className="snippet-row" data-trigger={snippet.trigger}>
                <div className="snippet-row__text">
                  <div className="snippet-row__trigger">{snippet.trigger}</div>
                  <div className="snippet-row__expansion">{snippet.expansion}</div>
                </div>
                <div className="snippet-row__actions">
                  <NtIconButton
                    size="sm"
                    label={t('snippets.edit', { trigger: snippet.trigger })}
                    disabled={updating}
                    onClick={() => setEditor({ original: snippet.trigger, trigger: snippet.trigger, expansion: snippet.expansion })}
                    icon={<Pencil size={14} aria-hidden />}
                  />
                  <NtIconButton
                    size="sm"
                    label={t('snippets.delete', { trigger: snippet.trigger })}
                    disabled={updating}
                    onClick={() => void remove(snippet.trigger)}
                    icon={<Trash2 size={14} aria-hidden />}
                  />
                </div>
              </li>
            ),
          )}
        </ul>
      ) : null}
    </div>
  );
}
