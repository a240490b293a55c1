// Only one recording of a list plays at a time: a player that starts claims the coordinator,
// which pauses the one that played before; one that pauses, ends or goes gives its claim up.
import { createContext, useContext } from 'react';

export class PlaybackCoordinator {
  #current: HTMLMediaElement | null = null;

  claim(audio: HTMLMediaElement): void {
    if (this.#current && this.#current !== audio) this.#current.pause();
    this.#current = audio;
  }

  release(audio: HTMLMediaElement): void {
    if (this.#current === audio) this.#current = null;
  }
}

export const PlaybackContext = createContext<PlaybackCoordinator>(new PlaybackCoordinator());

export const usePlayback = () => useContext(PlaybackContext);

/** m:ss, or "0:00" for a value that is not a finite number. */
export function formatPlayerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The played share of the slider in percent. */
export function playedShare(current: number, duration: number): number {
  if (!(duration > 0)) return 0;
  if (duration - current < 0.1) return 100;
  return Math.min(100, Math.max(0, (current / duration) * 100));
}
