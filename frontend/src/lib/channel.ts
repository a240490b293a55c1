// A one-way ordered stream from the back end to this page. Messages may arrive out of order;
// they are handed over by index, and an early end marker waits for the messages before it.
import { registerCallback, unregisterCallback } from './transport';

type Incoming<T> = { index: number; message: T } | { index: number; end: true };

export class Channel<T = unknown> {
  readonly id: number;
  #handler: ((message: T) => void) | undefined;
  #next = 0;
  #held = new Map<number, T>();
  #endAt: number | undefined;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.#handler = onmessage;
    this.id = registerCallback((raw) => this.#receive(raw as Incoming<T>));
  }

  set onmessage(handler: ((message: T) => void) | undefined) {
    this.#handler = handler;
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  get closed(): boolean {
    return this.#closed;
  }

  #receive(raw: Incoming<T>): void {
    if (this.#closed || !raw || typeof raw.index !== 'number') return;
    if ('end' in raw && raw.end) {
      this.#endAt = raw.index;
      if (raw.index === this.#next) this.#close();
      return;
    }
    if (raw.index < this.#next) return;
    if (raw.index !== this.#next) {
      this.#held.set(raw.index, (raw as { message: T }).message);
      return;
    }
    this.#deliver((raw as { message: T }).message);
    while (this.#held.has(this.#next)) {
      const message = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#deliver(message);
    }
    if (this.#endAt === this.#next) this.#close();
  }

  #deliver(message: T): void {
    this.#next += 1;
    this.#handler?.(message);
  }

  #close(): void {
    this.#closed = true;
    this.#held.clear();
    unregisterCallback(this.id);
  }

  /** The channel's form inside an argument object. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
