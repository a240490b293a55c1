// The one way a page reaches the back end: the shell's page bridge `window.orvak`, injected
// into every window before the page's own scripts run.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface PageBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): () => void;
  /** The label of the window this page runs in. */
  readonly label?: string;
  /** The operating system's platform name ("linux"). */
  readonly platform?: string;
  /** The first screen is drawn: events that nothing listens for by now are not kept for later. */
  rendered?(): void;
}

declare global {
  interface Window {
    orvak?: PageBridge;
    __orvak_callback?: (id: number, message: unknown) => void;
  }
}

/** The answer of a fallible command as a page sees it; never sent on the wire. */
export type CommandResult<T, E = string> = { status: 'ok'; data: T } | { status: 'error'; error: E };

export function bridge(): PageBridge {
  const found = window.orvak;
  if (!found) throw new Error('The Orvak page bridge is missing: this page is not running inside Orvak');
  return found;
}

/** The window label of this page, as the shell gave it. */
export function windowLabel(): string | undefined {
  return window.orvak?.label;
}

/** The platform name the shell reports ("linux"). */
export function platformName(): string | undefined {
  return window.orvak?.platform;
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** Result-form commands: a back-end error (always a string) becomes data; anything else the
 *  bridge throws is not an answer of the command and propagates. */
export async function invokeResult<T>(cmd: string, args?: Record<string, unknown>): Promise<CommandResult<T>> {
  try {
    const data = await invoke<T>(cmd, args);
    return { status: 'ok', data: (data === undefined ? null : data) as T };
  } catch (error) {
    if (typeof error === 'string') return { status: 'error', error };
    throw error;
  }
}

/** Value-form commands: the bare value; a failure rejects. */
export function invokeValue<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(cmd, args);
}

/** Commands that answer nothing: resolves once the back end has answered; a failure rejects. */
export async function invokeNothing(cmd: string, args?: Record<string, unknown>): Promise<void> {
  await invoke<unknown>(cmd, args);
}

// Callbacks the back end can call by number (the channels' wire form carries the number).
const callbacks = new Map<number, (message: unknown) => void>();
let nextCallback = 1;

export function registerCallback(handler: (message: unknown) => void): number {
  if (!window.__orvak_callback) {
    Object.defineProperty(window, '__orvak_callback', {
      value: (id: number, message: unknown) => callbacks.get(id)?.(message),
    });
  }
  const id = nextCallback++;
  callbacks.set(id, handler);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}
