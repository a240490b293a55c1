// The calendar's rules that do not draw: which meetings show, their relative labels, whether
// they are soon, when a label next changes, the check and masked form of a calendar link, and
// why a link failed in words.
import type { CalendarEvent, CalendarLinkError } from '../../lib/commands';
import { meetingCountdown, type Translate } from '../../lib/format';

export const MAX_UPCOMING = 12;
const MINUTE_MS = 60_000;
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

/**
 * The next instant after `now` at which a relative label or the "soon" mark of one of the
 * events changes: labels count whole minutes to a start or an end, so they change on the
 * minute before each. At most a minute away, so that day names follow too.
 */
export function nextLabelChange(events: readonly CalendarEvent[], now: number): number {
  let next = now + MINUTE_MS;
  for (const event of events) {
    for (const edge of [event.start_ms, event.end_ms]) {
      if (edge <= now) continue;
      const minutes = Math.ceil((edge - now) / MINUTE_MS);
      next = Math.min(next, edge - (minutes - 1) * MINUTE_MS);
    }
  }
  return next;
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

/**
 * The masked form of each stored link, in order. Where two links would read the same, each of
 * them is told apart by its place in the list ("1", "2", ...), which reveals nothing of the
 * hidden part.
 */
export function maskLinks(links: readonly string[], t: Translate): string[] {
  const masks = links.map(maskLink);
  return masks.map((mask, index) =>
    masks.indexOf(mask) === masks.lastIndexOf(mask) ? mask : t('notetaker.calendarLinks.numbered', { link: mask, number: index + 1 }),
  );
}

const WORDED: Partial<Record<CalendarLinkError['kind'], true>> = {
  timeout: true,
  host_not_found: true,
  connection_refused: true,
  too_large: true,
  not_calendar: true,
  web_page: true,
  bad_link: true,
};

/** Why a link gave nothing, in the user's language; only an unforeseen failure keeps the English text. */
export function calendarFailureText(failure: CalendarLinkError, t: Translate): string {
  if (failure.kind === 'http_status' && failure.status !== null) return t('notetaker.calendarLinks.failure.http_status', { status: failure.status });
  if (!(failure.kind in WORDED)) return failure.error;
  return t(`notetaker.calendarLinks.failure.${failure.kind}`);
}
