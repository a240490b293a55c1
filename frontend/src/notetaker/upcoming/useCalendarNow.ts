// The one clock of the notetaker page's meeting labels: the "Coming up" card and the upcoming
// list read the same instant, which moves on exactly when one of their labels changes (a
// meeting's start included), so that the two never disagree.
import { useEffect, useState } from 'react';
import type { CalendarEvent } from '../../lib/commands';
import { nextLabelChange } from './calendarLogic';

export function useCalendarNow(events: readonly CalendarEvent[]): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, nextLabelChange(events, now) - Date.now()));
    return () => clearTimeout(timer);
  }, [events, now]);
  return now;
}
