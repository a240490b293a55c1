// What the popup says and when it goes: the reminder's time label and the timed dismissal.
import type { Translate } from '../../lib/format';

const MINUTE_MS = 60_000;
/** A reminder's swirl turns fast from this long before the start on. */
export const ACTIVE_BEFORE_MS = 120_000;

export function reminderLabel(startMs: number, now: number, t: Translate): string {
  const d = startMs - now;
  if (d > 0 && d < 45_000) return t('notetaker.popup.startsInSeconds', { count: Math.max(1, Math.ceil(d / 1000)) });
  if (d >= 45_000) return t('notetaker.popup.startsIn', { count: Math.max(1, Math.round(d / MINUTE_MS)) });
  const m = Math.floor(-d / MINUTE_MS);
  return m < 1 ? t('notetaker.popup.startedNow') : t('notetaker.popup.startedAgo', { count: m });
}

export const reminderActive = (startMs: number, now: number) => startMs - now < ACTIVE_BEFORE_MS;

/** The delay of the timed dismissal: never negative, so a past instant dismisses at once. */
export const dismissDelay = (dismissAtMs: number, now: number) => Math.max(0, dismissAtMs - now);
