// What the home page shows of the statistics: the listed dictations and their texts.
import type { HistoryEntry } from '../../lib/commands';

/** The post-processed text when it has words, else the transcription; both trimmed. */
export function dictationText(entry: HistoryEntry): string {
  const processed = entry.post_processed_text?.trim() ?? '';
  return processed !== '' ? processed : entry.transcription_text.trim();
}

export interface HomeRow {
  entry: HistoryEntry;
  text: string;
}

export function todayRows(today: readonly HistoryEntry[]): HomeRow[] {
  return today.map((entry) => ({ entry, text: dictationText(entry) })).filter((row) => row.text !== '');
}
