// A stored summary holds the meeting's summary and, after its first "## Your notes" line,
// the user's own notes.
export interface SummaryParts {
  summary: string | null;
  notes: string | null;
}

const NOTES_LINE = /(^|\r?\n)##\s+your notes\s*?\r?\n/iu;

const orNull = (text: string) => (text.trim() === '' ? null : text.trim());

export function splitSummary(summary: string | null): SummaryParts {
  if (summary === null) return { summary: null, notes: null };
  const match = NOTES_LINE.exec(summary);
  if (!match) return { summary: orNull(summary), notes: null };
  return { summary: orNull(summary.slice(0, match.index)), notes: orNull(summary.slice(match.index + match[0].length)) };
}
