// The live log viewer's records: collected outside the rendered list and handed over at most
// four times a second, both lists capped.

export const LOG_LIMIT = 1000;
export const FLUSH_MS = 250;

export interface LogRecord {
  id: number;
  level: number;
  time: string;
  message: string;
}

const TAGS: Record<number, string> = { 1: 'TRACE', 2: 'DEBUG', 3: 'INFO', 4: 'WARN', 5: 'ERROR' };

export function levelTag(level: number): string {
  return TAGS[level] ?? 'LOG';
}

/** The local time of day as HH:MM:SS (24-hour clock). */
export function clockTime(date: Date): string {
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

/** One record per line: time, tag and message separated by single spaces. */
export function logsAsText(records: readonly LogRecord[]): string {
  return records.map((r) => `${r.time} ${levelTag(r.level)} ${r.message}`).join('\n');
}

function keepNewest<T>(list: T[]): T[] {
  return list.length > LOG_LIMIT ? list.slice(list.length - LOG_LIMIT) : list;
}

export class LogBuffer {
  #nextId = 0;
  #pending: LogRecord[] = [];

  add(level: number, message: string, now: Date = new Date()): void {
    this.#pending.push({ id: this.#nextId++, level, time: clockTime(now), message });
    if (this.#pending.length > LOG_LIMIT) this.#pending = keepNewest(this.#pending);
  }

  get pendingCount(): number {
    return this.#pending.length;
  }

  /** The shown list with the pending records appended (capped); null when nothing is pending. */
  flushInto(shown: readonly LogRecord[]): LogRecord[] | null {
    if (this.#pending.length === 0) return null;
    const next = keepNewest([...shown, ...this.#pending]);
    this.#pending = [];
    return next;
  }

  clear(): void {
    this.#pending = [];
  }
}
