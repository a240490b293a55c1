// The seconds until the back end's announced auto-stop, counted on a 250 ms clock that runs
// only while an instant is announced.
import { useEffect, useReducer } from 'react';

export const SECONDS_LEFT_TICK_MS = 250;

export function secondsLeft(instant: number, now: number): number {
  return Math.max(0, Math.ceil((instant - now) / 1000));
}

/** Null without an instant; else the whole seconds left, never negative. */
export function useSecondsLeft(instant: number | null | undefined): number | null {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const present = instant !== null && instant !== undefined;
  useEffect(() => {
    if (!present) return;
    const timer = setInterval(tick, SECONDS_LEFT_TICK_MS);
    return () => clearInterval(timer);
  }, [present, instant]);
  // The clock is read on every render, so a new instant counts from now at once.
  return present ? secondsLeft(instant, Date.now()) : null;
}
