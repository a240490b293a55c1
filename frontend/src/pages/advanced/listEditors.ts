// The rules of the two list editors of the Advanced page: custom words and dictionary rules.
import type { WordReplacement } from '../../lib/commands';

export const MAX_CUSTOM_WORD = 50;
export const MAX_PHRASE = 80;

const length = (text: string) => [...text].length;
const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** Quotes and angle brackets go, each run of white space becomes one space, the ends are trimmed. */
export function normalizeCustomWord(text: string): string {
  return collapse(text.replace(/[<>"']/g, ''));
}

export function canAddCustomWord(word: string): boolean {
  return word !== '' && length(word) <= MAX_CUSTOM_WORD;
}

export type AddWord = { kind: 'invalid' } | { kind: 'duplicate'; word: string } | { kind: 'add'; words: string[] };

export function addCustomWord(words: readonly string[], typed: string): AddWord {
  const word = normalizeCustomWord(typed);
  if (!canAddCustomWord(word)) return { kind: 'invalid' };
  if (words.includes(word)) return { kind: 'duplicate', word };
  return { kind: 'add', words: [...words, word] };
}

export const normalizePhrase = collapse;

export function phraseTooLong(phrase: string): boolean {
  return length(phrase) > MAX_PHRASE;
}

export type AddRule = { kind: 'invalid' } | { kind: 'add'; rules: WordReplacement[]; replaced: boolean; from: string };

/** The new rule goes last; a rule with the same first phrase (any case) is replaced. */
export function addRule(rules: readonly WordReplacement[], typedFrom: string, typedTo: string): AddRule {
  const from = normalizePhrase(typedFrom);
  const to = normalizePhrase(typedTo);
  if (from === '' || phraseTooLong(from) || phraseTooLong(to)) return { kind: 'invalid' };
  const key = from.toLowerCase();
  const kept = rules.filter((rule) => rule.from.toLowerCase() !== key);
  return { kind: 'add', rules: [...kept, { from, to }], replaced: kept.length !== rules.length, from };
}
