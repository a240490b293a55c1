// Meeting notes stored through the real notes store by the seeding tool beside the application
// (tests/support/history_seed), from the fixture meetings with times counted back from today.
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

/** Local midnight `days` back from today, plus `hour` hours (never in the future). */
function startedAt(days: number, hour: number): number {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - days);
  return Math.min(Date.now() - 60_000, day.getTime() + hour * 3_600_000);
}

/** Stores the fixture meetings into `dataDir`'s notes.db (before the application starts). */
export function seedFixtureNotes(dataDir: string): FixtureNote[] {
  const notes = fixtureNotes();
  const input = notes.map(({ days_ago, hour, ...note }) => ({ ...note, started_at: startedAt(days_ago, hour) }));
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
