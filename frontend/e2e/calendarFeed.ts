// A calendar feed served over 127.0.0.1: the .ics of the check's events, made again at every
// request, so a check can change its meetings (or fail the feed) between the application's
// refreshes.
import { createServer, type Server } from 'node:http';

export interface FeedEvent {
  uid: string;
  title: string;
  /** UTC epoch milliseconds. */
  start: number;
  end: number;
  attendees?: { name: string; email: string }[];
}

const stamp = (ms: number) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');

export function icsCalendar(events: readonly FeedEvent[]): string {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//orvak e2e//EN'];
  for (const e of events) {
    lines.push('BEGIN:VEVENT', `UID:${e.uid}`, `DTSTAMP:${stamp(Date.now())}`, `DTSTART:${stamp(e.start)}`, `DTEND:${stamp(e.end)}`, `SUMMARY:${e.title}`);
    for (const a of e.attendees ?? []) lines.push(`ATTENDEE;CN=${a.name}:mailto:${a.email}`);
    lines.push('END:VEVENT');
  }
  lines.push('END:VCALENDAR', '');
  return lines.join('\r\n');
}

export class CalendarFeed {
  /** What the next request gets: the events, or only this status when it is not 200. */
  events: FeedEvent[];
  status = 200;
  #server: Server;
  #port: number;

  private constructor(server: Server, port: number, events: FeedEvent[]) {
    this.#server = server;
    this.#port = port;
    this.events = events;
  }

  static async start(events: FeedEvent[] = []): Promise<CalendarFeed> {
    let feed: CalendarFeed | undefined;
    const server = createServer((_, res) => {
      const status = feed?.status ?? 200;
      if (status !== 200) {
        res.writeHead(status, { 'content-type': 'text/plain' });
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': 'text/calendar' });
      res.end(icsCalendar(feed?.events ?? []));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    feed = new CalendarFeed(server, (server.address() as { port: number }).port, events);
    return feed;
  }

  /** The feed's link with this path (any path serves the same calendar). */
  url(path: string): string {
    return `http://127.0.0.1:${this.#port}${path}`;
  }

  close(): Promise<void> {
    const closed = new Promise<void>((resolve) => this.#server.close(() => resolve()));
    // An idle kept-alive connection of the application's would hold the server open.
    this.#server.closeAllConnections();
    return closed;
  }
}
