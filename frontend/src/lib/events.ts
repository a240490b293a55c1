// Events over the shell's event service. Subscriptions live in the page: the shell delivers
// every event of a name to the page, and the page keeps its own listener numbers (which
// `once` uses). A target given to `listen` is accepted and ignored: the back end already sends
// targeted events only to their window.
import { bridge, invoke } from './transport';

export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: string; [key: string]: unknown };

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

export interface Options {
  target?: string | EventTarget;
}

/** A plain label names that window; no target means every window. */
export function eventTarget(target?: string | EventTarget): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

let nextListener = 1;

export async function listen<T>(event: string, handler: EventCallback<T>, options?: Options): Promise<UnlistenFn> {
  eventTarget(options?.target);
  const id = nextListener++;
  let active = true;
  const unsubscribe = bridge().listen(event, (raw) => {
    if (active) handler({ event: raw.event, id, payload: raw.payload as T });
  });
  return () => {
    if (!active) return;
    active = false;
    unsubscribe();
  };
}

export async function once<T>(event: string, handler: EventCallback<T>, options?: Options): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  unlisten = await listen<T>(
    event,
    (record) => {
      if (fired) return;
      fired = true;
      unlisten?.();
      handler(record);
    },
    options,
  );
  // An event delivered before the subscription was handed back still ends it.
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to every window and to the back end. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('shell_emit', { event, payload: payload ?? null });
}

/** Sends an event to one window (a label) or another target of the shell. */
export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  await invoke('shell_emit', { event, payload: payload ?? null, target: eventTarget(target) });
}

/** A window whose event methods a typed event can be bound to. */
export interface WindowHandle {
  label: string;
}

export interface TypedEventOps<T> {
  listen(handler: EventCallback<T>): Promise<UnlistenFn>;
  once(handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

export type TypedEvent<T> = TypedEventOps<T> & ((window: WindowHandle) => TypedEventOps<T>);

/** One event the back end declares with a type, under its fixed name. */
export function typedEvent<T>(name: string): TypedEvent<T> {
  const bound = (window: WindowHandle): TypedEventOps<T> => ({
    listen: (handler) => listen<T>(name, handler, { target: window.label }),
    once: (handler) => once<T>(name, handler, { target: window.label }),
    emit: (payload) => emitTo(window.label, name, payload),
  });
  return Object.assign(bound, {
    listen: (handler: EventCallback<T>) => listen<T>(name, handler),
    once: (handler: EventCallback<T>) => once<T>(name, handler),
    emit: (payload: T) => emit(name, payload),
  });
}
