// A stored dictation as the back end sends it, for the history and home tests.
import type { HistoryEntry } from '../src/lib/commands';

export function historyEntry(id: number, text = `text ${id}`, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    file_name: `r${id}.wav`,
    timestamp: 1_700_000_000 + id,
    saved: false,
    title: '',
    transcription_text: text,
    post_processed_text: null,
    post_process_prompt: null,
    post_process_requested: false,
    ...over,
  };
}
