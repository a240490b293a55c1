// A row of the notes list as the back end sends it, for the notes tests.
import type { NoteRow } from '../src/lib/commands';

export function noteRow(id: string, over: Partial<NoteRow> = {}): NoteRow {
  return {
    id,
    title: id,
    started_at: 0,
    duration_ms: 0,
    status: 'ready',
    has_summary: false,
    attendees: [],
    folder_id: null,
    source: 'orvak',
    snippet: null,
    ...over,
  };
}
