// The snippet list's rules: normalising, the limits, when two triggers are the same, what the
// editor says, and the list a save or a delete stores.
import type { Snippet } from '../../lib/commands';

export const TRIGGER_LIMIT = 80;
export const EXPANSION_LIMIT = 4000;

export interface SnippetEditor {
  /** The trigger being edited, or null for a new snippet. */
  original: string | null;
  trigger: string;
  expansion: string;
}

/** Every run of white space one space, the ends trimmed. */
export const normalizeTrigger = (trigger: string) => trigger.replace(/\s+/gu, ' ').trim();
export const normalizeExpansion = (expansion: string) => expansion.trim();

/** Limits count characters (code points), as the back end does. */
const length = (text: string) => Array.from(text).length;

export function sameTrigger(a: string, b: string): boolean {
  return normalizeTrigger(a).toLowerCase() === normalizeTrigger(b).toLowerCase();
}

export type SnippetMessage =
  | { key: 'snippets.triggerTooLong'; max: number }
  | { key: 'snippets.expansionTooLong'; max: number }
  | { key: 'snippets.replaces'; trigger: string }
  | null;

export interface EditorChecks {
  trigger: string;
  expansion: string;
  canSave: boolean;
  message: SnippetMessage;
}

export function checkEditor(editor: SnippetEditor, stored: readonly Snippet[], updating: boolean): EditorChecks {
  const trigger = normalizeTrigger(editor.trigger);
  const expansion = normalizeExpansion(editor.expansion);
  const triggerTooLong = length(trigger) > TRIGGER_LIMIT;
  const expansionTooLong = length(expansion) > EXPANSION_LIMIT;
  const replaces =
    trigger !== '' &&
    stored.some((s) => sameTrigger(s.trigger, trigger) && (editor.original === null || !sameTrigger(s.trigger, editor.original)));
  let message: SnippetMessage = null;
  if (triggerTooLong) message = { key: 'snippets.triggerTooLong', max: TRIGGER_LIMIT };
  else if (expansionTooLong) message = { key: 'snippets.expansionTooLong', max: EXPANSION_LIMIT };
  else if (replaces) message = { key: 'snippets.replaces', trigger };
  const canSave = trigger !== '' && expansion !== '' && !triggerTooLong && !expansionTooLong && !updating;
  return { trigger, expansion, canSave, message };
}

/** The list to store after saving the editor as {trigger, expansion}. */
export function savedList(stored: readonly Snippet[], original: string | null, snippet: Snippet): Snippet[] {
  if (original === null) return [...stored.filter((s) => !sameTrigger(s.trigger, snippet.trigger)), snippet];
  const kept = stored.filter((s) => sameTrigger(s.trigger, original) || !sameTrigger(s.trigger, snippet.trigger));
  const at = kept.findIndex((s) => sameTrigger(s.trigger, original));
  if (at < 0) return [...kept, snippet];
  return kept.map((s, i) => (i === at ? snippet : s)).filter((s, i) => i === at || !sameTrigger(s.trigger, original));
}

export function listWithout(stored: readonly Snippet[], trigger: string): Snippet[] {
  return stored.filter((s) => !sameTrigger(s.trigger, trigger));
}
