// Renders a hook in a real React root of the simulated page and hands back its latest result.
import { act } from 'react';
import { createRoot } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered<T> {
  readonly current: T;
  rerender(): Promise<void>;
  unmount(): Promise<void>;
}

export async function renderHook<T>(hook: () => T): Promise<Rendered<T>> {
  let latest: T | undefined;
  const Probe = () => {
    latest = hook();
    return null;
  };
  const root = createRoot(document.createElement('div'));
  await act(async () => root.render(<Probe />));
  return {
    get current() {
      return latest as T;
    },
    rerender: () => act(async () => root.render(<Probe />)),
    unmount: () => act(async () => root.unmount()),
  };
}

/** Lets pending promises and React updates run. */
export function flush(): Promise<void> {
  return act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

/** Runs `fn` (which may update the hook's state) inside React's act, and waits for what it
 *  answers when that is a promise. */
export async function during(fn: () => unknown): Promise<void> {
  await act(async () => {
    await fn();
  });
}
