// Hooks every window may use: back-end events, a ticking clock, debounced values, and the
// notetaker's status, settings and calendar. Hooks never throw: a failed fetch leaves the
// previous value, a failed save or refresh shows its error in a toast. Answers that arrive
// after the component has gone are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commands, type CalendarEvent, type CalendarLinkError, type NotetakerSettings, type NotetakerStatus } from './commands';
import { listen } from './events';
import { showError } from './toast';

/** The page event that keeps every user of `useNotetakerSettings` in one window in step. */
export const NOTETAKER_SETTINGS_EVENT = 'orvak:notetaker-settings';

/** The text of a failure: a back-end error is already text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** A flag that turns false when the component unmounts. */
function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** Hands each event's payload to the latest `handler` while the component is mounted. */
export function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    listen<T>(event, (record) => {
      if (active) latest.current(record.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event]);
}

/**
 * Whether meeting summaries can be written (a usable AI provider): asked on mount, again
 * whenever `key` changes and on every "notetaker-meetings-changed"; a failed ask keeps the
 * last answer (false at first).
 */
export function useSummariesAvailable(key?: unknown): boolean {
  const [available, setAvailable] = useState(false);
  const mounted = useMounted();
  const ask = useCallback(() => {
    commands.notetakerSummaryAvailable().then(
      (answer) => {
        if (mounted.current) setAvailable(answer);
      },
      (error) => console.error('Failed to check summaries:', error),
    );
  }, [mounted]);
  useEffect(ask, [ask, key]);
  useEvent('notetaker-meetings-changed', ask);
  return available;
}

/** Null, then what `ask` answered once on mount; a failed ask keeps null. */
export function useAnswerOnce<T>(ask: () => Promise<T>): T | null {
  const [answer, setAnswer] = useState<T | null>(null);
  const mounted = useMounted();
  useEffect(() => {
    ask().then(
      (value) => {
        if (mounted.current) setAnswer(value);
      },
      () => {},
    );
    // Asked once: the session's facts do not change while a page shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mounted]);
  return answer;
}

/** The current time in epoch ms, refreshed every `intervalMs`. */
export function useNow(intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

/** `value` as it was when it last stayed unchanged for `delayMs`. */
export function useDebouncedValue<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

/** Null, then the notetaker's status: fetched once, replaced by every "notetaker-status"
 *  event; the fetched value counts only when no event came first. */
export function useNotetakerStatus(): NotetakerStatus | null {
  const [status, setStatus] = useState<NotetakerStatus | null>(null);
  const heardEvent = useRef(false);
  const mounted = useMounted();
  useEvent<NotetakerStatus>('notetaker-status', (next) => {
    heardEvent.current = true;
    setStatus(next);
  });
  useEffect(() => {
    commands.notetakerStatus().then(
      (fetched) => {
        if (mounted.current && !heardEvent.current) setStatus(fetched);
      },
      () => {},
    );
  }, [mounted]);
  return status;
}

export interface NotetakerSettingsHook {
  settings: NotetakerSettings | null;
  /** Merges, shows and sends the whole record; false (and the old record back) on failure. */
  save: (partial: Partial<NotetakerSettings>) => Promise<boolean>;
}

export function useNotetakerSettings(): NotetakerSettingsHook {
  const [settings, setSettings] = useState<NotetakerSettings | null>(null);
  const current = useRef<NotetakerSettings | null>(null);
  const mounted = useMounted();
  const adopt = useCallback(
    (next: NotetakerSettings) => {
      if (!mounted.current) return;
      current.current = next;
      setSettings(next);
    },
    [mounted],
  );
  const fetchSettings = useCallback(() => {
    commands.notetakerGetSettings().then(adopt, () => {});
  }, [adopt]);

  useEffect(() => {
    fetchSettings();
    const onPageEvent = (event: Event) => adopt((event as CustomEvent<NotetakerSettings>).detail);
    window.addEventListener(NOTETAKER_SETTINGS_EVENT, onPageEvent);
    return () => window.removeEventListener(NOTETAKER_SETTINGS_EVENT, onPageEvent);
  }, [adopt, fetchSettings]);
  useEvent('notetaker-settings-changed', fetchSettings);

  const save = useCallback(
    async (partial: Partial<NotetakerSettings>) => {
      const previous = current.current;
      if (!previous) return false;
      const merged = { ...previous, ...partial };
      adopt(merged);
      let failure: string;
      try {
        const answer = await commands.notetakerSaveSettings(merged);
        if (answer.status === 'ok') {
          window.dispatchEvent(new CustomEvent(NOTETAKER_SETTINGS_EVENT, { detail: merged }));
          return true;
        }
        failure = answer.error;
      } catch (error) {
        failure = errorText(error);
      }
      adopt(previous);
      showError(failure);
      return false;
    },
    [adopt],
  );
  return { settings, save };
}

export interface UpcomingEventsHook {
  events: CalendarEvent[];
  refreshing: boolean;
  refresh: () => Promise<void>;
}

/** The calendar's coming meetings: fetched once, replaced by every "notetaker-calendar" event
 *  and by a refresh. */
export function useUpcomingEvents(): UpcomingEventsHook {
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const mounted = useMounted();
  useEvent<CalendarEvent[]>('notetaker-calendar', setEvents);
  useEffect(() => {
    commands.notetakerUpcoming().then(
      (list) => {
        if (mounted.current) setEvents(list);
      },
      () => {},
    );
  }, [mounted]);
  const refresh = useCallback(async () => {
    setRefreshing(true);
    try {
      const list = await commands.notetakerRefreshCalendar();
      if (mounted.current) setEvents(list);
    } catch (error) {
      showError(errorText(error));
    } finally {
      if (mounted.current) setRefreshing(false);
    }
  }, [mounted]);
  return { events, refreshing, refresh };
}

/**
 * Why each calendar link gave nothing in the last refresh, by link: asked on mount, whenever
 * the links change and on every "notetaker-calendar" (sent once a refresh's reasons are
 * stored). A link fetched well, or not among `links`, has none; a failed ask keeps the last
 * answer.
 */
export function useCalendarErrors(links: readonly string[]): (link: string) => CalendarLinkError | undefined {
  const [errors, setErrors] = useState<readonly CalendarLinkError[]>([]);
  const mounted = useMounted();
  // Without links there is nothing to ask about.
  const hasLinks = links.length > 0;
  const ask = useCallback(() => {
    if (!hasLinks) return;
    commands.notetakerCalendarErrors().then(
      (answer) => {
        if (mounted.current) setErrors(answer);
      },
      (error) => console.error('Failed to read the calendar errors:', error),
    );
  }, [mounted, hasLinks]);
  const key = links.join('\n');
  useEffect(ask, [ask, key]);
  useEvent('notetaker-calendar', ask);
  return (link) => (links.includes(link) ? errors.find((e) => e.url === link) : undefined);
}
