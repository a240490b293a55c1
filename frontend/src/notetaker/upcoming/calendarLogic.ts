// The calendar's rules that do not draw: which meetings show, their relative labels, whether
// they are soon, and the check and masked form of a calendar link.
import type { CalendarEvent } from '../../lib/commands';
import { meetingCountdown, type Translate } from '../../lib/format';

export const MAX_UPCOMING = 12;
const SOON_MS = 900_000;

/** Timed meetings that have not ended, by start, at most 12. */
export function upcomingMeetings(events: readonly CalendarEvent[], now: number): CalendarEvent[] {
  return events
    .filter((event) => !event.all_day && event.end_ms > now)
    .sort((a, b) => a.start_ms - b.start_ms)
    .slice(0, MAX_UPCOMING);
}

export const inProgress = (event: CalendarEvent, now: number) => event.start_ms <= now && now < event.end_ms;
export const isSoon = (event: CalendarEvent, now: number) => !event.declined && (inProgress(event, now) || event.start_ms - now < SOON_MS);

/** "Declined", "in 5 min", "in 3 h", "12 min left", or nothing. */
export function relativeLabel(event: CalendarEvent, now: number, t: Translate): string | null {
  if (event.declined) return t('notetaker.upcoming.declined');
  const countdown = meetingCountdown(event.start_ms, event.end_ms, now);
  if (countdown.kind === 'left') return t('notetaker.upcoming.minutesLeft', { count: countdown.minutes });
  if (countdown.kind === 'in') return t('notetaker.upcoming.inMinutes', { count: countdown.minutes });
  if (countdown.kind === 'inHours') return t('notetaker.upcoming.inHours', { count: countdown.hours });
  return null;
}

export type LinkCheck = { ok: true; link: string } | { ok: false };

/** A link as it is stored: trimmed, with "webcal://" turned into "https://". */
export function checkCalendarLink(text: string): LinkCheck {
  const trimmed = text.trim();
  if (/^webcal:\/\//i.test(trimmed)) return { ok: true, link: `https://${trimmed.slice('webcal://'.length)}` };
  if (/^https?:\/\//i.test(trimmed)) return { ok: true, link: trimmed };
  return { ok: false };
}

const MASK = '••••••';

/** The only form in which a stored link is shown: its secret part stays hidden. */
export function maskLink(link: string): string {
  try {
    const url = new URL(link);
    const path = url.pathname.replace(/\/+$/, '');
    return `${url.host}/${MASK}${path.slice(-6)}`;
  } catch {
    return `${link.slice(0, 20)}${MASK}`;
  }
}
