// Meeting notes stored through the real notes store by the seeding tool beside the application
// (tests/support/history_seed), from the fixture meetings with times counted back from today in
// the zone the desktop runs in.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { seedTool } from './historySeed';

export interface FixtureNote {
  id: string;
  title: string;
  days_ago: number;
  hour: number;
  [field: string]: unknown;
}

const FIXTURE = join(__dirname, '..', '..', 'tests', 'fixtures', 'notes', 'meetings.json');

export function fixtureNotes(): FixtureNote[] {
  return JSON.parse(readFileSync(FIXTURE, 'utf8')) as FixtureNote[];
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

/** Midnight `days` back from today in the zone `offsetHours` east of UTC, plus `hour` hours
 *  (never in the future). */
function startedAt(days: number, hour: number, offsetHours: number): number {
  const now = Date.now();
  const local = now + offsetHours * HOUR_MS;
  const midnight = local - (local % DAY_MS) - offsetHours * HOUR_MS;
  return Math.min(now - 60_000, midnight - days * DAY_MS + hour * HOUR_MS);
}

/** Stores the fixture meetings into `dataDir`'s notes.db (before the application starts), their
 *  days counted in the zone `offsetHours` east of UTC (e2e/harness.ts's middayZone). */
export function seedFixtureNotes(dataDir: string, offsetHours: number): FixtureNote[] {
  const notes = fixtureNotes();
  const input = notes.map(({ days_ago, hour, ...note }) => ({ ...note, started_at: startedAt(days_ago, hour, offsetHours) }));
  execFileSync(seedTool(), ['notes', dataDir], { input: JSON.stringify(input), stdio: ['pipe', 'ignore', 'inherit'] });
  return notes;
}

export function seedBulkNotes(dataDir: string, count: number): void {
  execFileSync(seedTool(), ['notes-bulk', dataDir, String(count)], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** Makes the notes store refuse to rename the note `id`. */
export function refuseRename(dataDir: string, id: string): void {
  execFileSync(seedTool(), ['refuse-rename', dataDir, id], { stdio: ['ignore', 'ignore', 'inherit'] });
}
