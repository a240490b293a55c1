// How many unsaved dictations a retention rule deletes when it is applied now, as the history
// store applies it: saved entries are never touched; "keep latest N" keeps the N newest
// unsaved ones; an age rule deletes those older than its age.
import { commands, type HistoryEntry } from '../../lib/commands';

export interface RetentionRule {
  period: string;
  limit: number;
}

const MAX_AGE_SECONDS: Record<string, number> = { days3: 259_200, weeks2: 1_209_600, months3: 7_776_000 };

export function dictationsPastRule(entries: readonly HistoryEntry[], rule: RetentionRule, nowSeconds: number): number {
  const unsaved = entries.filter((entry) => !entry.saved);
  if (rule.period === 'preserve_limit') return Math.max(0, unsaved.length - rule.limit);
  const age = MAX_AGE_SECONDS[rule.period];
  if (age === undefined) return 0;
  return unsaved.filter((entry) => entry.timestamp < nowSeconds - age).length;
}

/** The count for the stored history, or null when it cannot be read. */
export async function countDictationsPastRule(rule: RetentionRule): Promise<number | null> {
  try {
    const answer = await commands.getHistoryEntries(null, null);
    if (answer.status !== 'ok') {
      console.error('Failed to count history entries:', answer.error);
      return null;
    }
    return dictationsPastRule(answer.data.entries, rule, Math.floor(Date.now() / 1000));
  } catch (error) {
    console.error('Failed to count history entries:', error);
    return null;
  }
}
