// A setting field whose save cannot be undone (it deletes or truncates what the user keeps)
// stores only a value the user has finished: Enter, leaving the field, or a pause in typing.
// Typing "20" over "5" passes through "2"; storing that would delete at once what the "20"
// meant to keep. A pause therefore stores only a value that the `pauseMayStore` test allows
// (for a limit: one that keeps at least as much as the stored one); anything else waits for
// Enter or for the field to be left, and then goes to `ask`, which stores it only once the user
// has agreed. Escape gives up the typed value and shows the stored one again.
import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';

/** How long typing must rest before a value that may be stored on a pause is stored. */
export const FINISHED_PAUSE_MS = 800;

export interface FinishedValueOptions<T> {
  stored: T;
  /** The typed text as a value, or null when it is not one (it is then never stored). */
  parse: (text: string) => T | null;
  format: (value: T) => string;
  store: (value: T) => void;
  /** Whether `value` may be stored over `stored` without asking (and so also on a pause). */
  pauseMayStore: (value: T, stored: T) => boolean;
  /** A finished value that may not be stored without asking; `unmounted` when the field is
   *  gone (the page was left while it had the focus), where nobody can be asked. */
  ask: (value: T, unmounted: boolean) => void;
  pauseMs?: number;
}

export interface FinishedValueField {
  value: string;
  onChange: (event: { target: { value: string } }) => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur: (event: FocusEvent<HTMLInputElement>) => void;
}

export function useFinishedValue<T>({ stored, parse, format, store, pauseMayStore, ask, pauseMs = FINISHED_PAUSE_MS }: FinishedValueOptions<T>): FinishedValueField {
  // The text being typed; null while the field shows the stored value.
  const [draft, setDraft] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // What unmounting (the page left while the field had the focus) must still store.
  const latest = useRef({ draft, stored, parse, store, pauseMayStore, ask });
  latest.current = { draft, stored, parse, store, pauseMayStore, ask };

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const finish = useCallback((text: string, unmounted: boolean) => {
    stopTimer();
    const { parse: read, stored: current, store: save, pauseMayStore: safe, ask: question } = latest.current;
    const value = read(text);
    if (value === null || value === current) return value;
    if (safe(value, current)) save(value);
    else question(value, unmounted);
    return value;
  }, []);

  useEffect(
    () => () => {
      const pending = latest.current.draft;
      if (pending !== null) finish(pending, true);
      stopTimer();
    },
    [finish],
  );

  return {
    value: draft ?? format(stored),
    onChange: (event) => {
      const text = event.target.value;
      setDraft(text);
      stopTimer();
      const value = parse(text);
      if (value !== null && value !== stored && pauseMayStore(value, stored)) timer.current = setTimeout(() => finish(text, false), pauseMs);
    },
    onKeyDown: (event) => {
      if (event.key === 'Escape') {
        stopTimer();
        if (draft !== null) event.preventDefault();
        setDraft(null);
        return;
      }
      if (event.key !== 'Enter' || draft === null) return;
      const value = finish(draft, false);
      // The field keeps a value stored as typed; an unreadable one, or one that waits for the
      // user's answer, shows the stored value again (until the answer stores it).
      if (value === null || !pauseMayStore(value, stored)) setDraft(null);
    },
    onBlur: () => {
      // Read before the text is given up: Escape already gave it up, and Enter already finished it.
      if (draft !== null) finish(draft, false);
      setDraft(null);
    },
  };
}
