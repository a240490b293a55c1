// Dictations stored through the real history store (tests/support/history_seed, built beside
// the application under test) into a running orvak's data folder.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { waitFor, type Orvak } from './harness';

export interface SeededEntry {
  id: number;
  file_name: string;
  timestamp: number;
  transcription_text: string;
  [field: string]: unknown;
}

/** The seeding tool built beside the application under test. */
export function seedTool(): string {
  return join(dirname(process.env.ORVAK_E2E_BINARY!), '..', '..', 'tests', 'support', 'history_seed');
}

/** Waits until the settings file holds `value` for `field`: the history store applies the
 *  retention rules it reads there, and the application writes the file shortly after a change. */
export async function storedSetting(app: Orvak, field: string, value: unknown): Promise<void> {
  const stored = () => {
    try {
      return JSON.parse(readFileSync(join(app.dataDir, 'settings_store.json'), 'utf8')).settings?.[field];
    } catch {
      return undefined;
    }
  };
  await waitFor(() => stored() === value, `${field} in the settings file`);
}

/** Keeps up to `limit` dictations. */
export async function keepHistory(app: Orvak, limit: number): Promise<void> {
  await app.invoke('main', 'update_history_limit', { limit });
  await storedSetting(app, 'history_limit', limit);
}

/** Stores `count` dictations "<text> 1" … "<text> N", each with a recording of `recordingMs`. */
export function seedHistory(app: Orvak, count: number, text: string, recordingMs = 1000): SeededEntry[] {
  const out = execFileSync(seedTool(), ['add', app.dataDir, String(count), text, String(recordingMs)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
    maxBuffer: 64 * 1024 * 1024,
  });
  return out.trim().split('\n').map((line) => JSON.parse(line) as SeededEntry);
}

/** Makes the history store refuse to delete the entry `id`. */
export function refuseDelete(app: Orvak, id: number): void {
  execFileSync(seedTool(), ['refuse-delete', app.dataDir, String(id)], { stdio: 'ignore' });
}

/** Announces a stored entry to every window as the store announces a new dictation. */
export async function announceAdded(app: Orvak, entry: SeededEntry): Promise<void> {
  await app.invoke('main', 'shell_emit', { event: 'history-update-payload', payload: { action: 'added', entry } });
}
