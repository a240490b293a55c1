// The release notes built into the front end and the rules that pick one: by the running
// version and the last version whose notes the user dismissed, or the newest for a preview.

export interface ReleaseNote {
  version: string;
  markdown: string;
}

export interface Version {
  major: number;
  minor: number;
  patch: number;
}

/** "1.2.3", " v1.2.3-beta " and "V1.2.3.4" read as 1.2.3; anything else reads as no version. */
export function parseVersion(text: string | null | undefined): Version | null {
  if (typeof text !== 'string') return null;
  let trimmed = text.trim();
  if (trimmed.startsWith('v') || trimmed.startsWith('V')) trimmed = trimmed.slice(1);
  const match = /^(\d+)\.(\d+)\.(\d+)/.exec(trimmed);
  if (!match) return null;
  return { major: Number(match[1]), minor: Number(match[2]), patch: Number(match[3]) };
}

/** Negative, zero or positive; a side that is no version makes the two equal. */
export function compareVersions(a: string, b: string): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return 0;
  return x.major - y.major || x.minor - y.minor || x.patch - y.patch;
}

/** Notes from Markdown files keyed by their path; only files named after a version count. */
export function collectReleaseNotes(files: Record<string, string>): ReleaseNote[] {
  const notes: ReleaseNote[] = [];
  for (const [path, markdown] of Object.entries(files)) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    if (!name.endsWith('.md')) continue;
    const version = name.slice(0, -3);
    if (parseVersion(version)) notes.push({ version, markdown });
  }
  return notes;
}

function newest(notes: readonly ReleaseNote[]): ReleaseNote | null {
  let best: ReleaseNote | null = null;
  for (const note of notes) if (!best || compareVersions(note.version, best.version) > 0) best = note;
  return best;
}

/** The note to show after an update: newer than the last seen one, not newer than the running one. */
export function selectReleaseNote(notes: readonly ReleaseNote[], running: string, lastSeen: string): ReleaseNote | null {
  if (!parseVersion(running)) return null;
  const seenIsVersion = parseVersion(lastSeen) !== null;
  return newest(
    notes.filter((note) => compareVersions(note.version, running) <= 0 && (!seenIsVersion || compareVersions(note.version, lastSeen) > 0)),
  );
}

/** The note a preview shows: the newest of the collection. */
export function previewReleaseNote(notes: readonly ReleaseNote[]): ReleaseNote | null {
  return newest(notes);
}

const files = import.meta.glob<string>('../content/release-notes/*.md', { query: '?raw', import: 'default', eager: true });

/** The collection of this build (fixed for the page's life). */
export const RELEASE_NOTES: readonly ReleaseNote[] = collectReleaseNotes(files);
