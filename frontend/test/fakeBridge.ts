// A page bridge of the test's own in place of the shell's `window.orvak`: it records every
// call and answers from a table; events are delivered as the shell does, one at a time.
import type { BridgeEvent, PageBridge } from '../src/lib/transport';

export type Answer = { resolve: unknown } | { reject: unknown } | { run: (args: unknown) => unknown };

export class FakeBridge implements PageBridge {
  calls: { cmd: string; args: unknown }[] = [];
  answers = new Map<string, Answer>();
  #holding = new Set<string>();
  #pending = new Map<string, (answer: Answer) => void>();
  listeners = new Map<string, ((event: BridgeEvent) => void)[]>();
  readonly label = 'main';
  readonly platform = 'linux';

  invoke(cmd: string, args?: unknown): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (this.#holding.delete(cmd)) {
      return new Promise((resolve, reject) =>
        this.#pending.set(cmd, (a) => ('resolve' in a ? resolve(a.resolve) : reject(a.reject))),
      );
    }
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    if ('run' in answer) return Promise.resolve().then(() => answer.run(args));
    return 'resolve' in answer ? Promise.resolve(answer.resolve) : Promise.reject(answer.reject);
  }

  listen(event: string, handler: (event: BridgeEvent) => void): () => void {
    const list = this.listeners.get(event) ?? [];
    list.push(handler);
    this.listeners.set(event, list);
    return () => {
      const now = this.listeners.get(event) ?? [];
      const at = now.indexOf(handler);
      if (at >= 0) now.splice(at, 1);
    };
  }

  /** The next call of `cmd` waits for `release(cmd, answer)`. */
  hold(cmd: string): void {
    this.#holding.add(cmd);
  }

  release(cmd: string, answer: Answer): void {
    this.#pending.get(cmd)?.(answer);
    this.#pending.delete(cmd);
  }

  fire(event: string, payload: unknown): void {
    for (const handler of (this.listeners.get(event) ?? []).slice()) handler({ event, payload });
  }

  /** The arguments of every call of `cmd`, in order. */
  argsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  install(): this {
    Object.defineProperty(window, 'orvak', { value: this, configurable: true, writable: true });
    return this;
  }
}
