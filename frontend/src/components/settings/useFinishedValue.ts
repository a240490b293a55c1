// A setting field whose save cannot be undone (it deletes or truncates what the user keeps)
// stores only a value the user has finished: Enter, leaving the field, or a pause in typing.
// Typing "20" over "5" passes through "2"; storing that would delete at once what the "20"
// meant to keep. A pause therefore stores only a value that the `pauseMayStore` test allows
// (for a limit: one that keeps at least as much as the stored one); anything else waits for
// Enter or for the field to be left.
import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';

/** How long typing must rest before a value that may be stored on a pause is stored. */
export const FINISHED_PAUSE_MS = 800;

export interface FinishedValueOptions<T> {
  stored: T;
  /** The typed text as a value, or null when it is not one (it is then never stored). */
  parse: (text: string) => T | null;
  format: (value: T) => string;
  store: (value: T) => void;
  /** Whether a pause in typing may store `value` over `stored`. */
  pauseMayStore: (value: T, stored: T) => boolean;
  pauseMs?: number;
}

export interface FinishedValueField {
  value: string;
  onChange: (event: { target: { value: string } }) => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur: (event: FocusEvent<HTMLInputElement>) => void;
}

export function useFinishedValue<T>({ stored, parse, format, store, pauseMayStore, pauseMs = FINISHED_PAUSE_MS }: FinishedValueOptions<T>): FinishedValueField {
  // The text being typed; null while the field shows the stored value.
  const [draft, setDraft] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // What unmounting (the page left while the field had the focus) must still store.
  const latest = useRef({ draft, stored, parse, store });
  latest.current = { draft, stored, parse, store };

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const commit = useCallback((text: string) => {
    stopTimer();
    const { parse: read, stored: current, store: save } = latest.current;
    const value = read(text);
    if (value !== null && value !== current) save(value);
    return value;
  }, []);

  useEffect(
    () => () => {
      stopTimer();
      const { draft: pending, stored: current, parse: read, store: save } = latest.current;
      if (pending === null) return;
      const value = read(pending);
      if (value !== null && value !== current) save(value);
    },
    [],
  );

  return {
    value: draft ?? format(stored),
    onChange: (event) => {
      const text = event.target.value;
      setDraft(text);
      stopTimer();
      const value = parse(text);
      if (value !== null && value !== stored && pauseMayStore(value, stored)) timer.current = setTimeout(() => commit(text), pauseMs);
    },
    onKeyDown: (event) => {
      if (event.key !== 'Enter' || draft === null) return;
      // The field keeps the text as typed; an unreadable one shows the stored value again.
      if (commit(draft) === null) setDraft(null);
    },
    onBlur: () => {
      if (draft !== null) commit(draft);
      setDraft(null);
    },
  };
}
