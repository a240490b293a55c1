// The records of "log://log" that arrive while the viewer is mounted, flushed every 250 ms
// unless paused.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useEvent } from '../../lib/hooks';
import { FLUSH_MS, LogBuffer, type LogRecord } from './logBuffer';

export interface LogEvent {
  level: number;
  message: string;
}

export function useLiveLogs() {
  const buffer = useRef(new LogBuffer());
  const shown = useRef<LogRecord[]>([]);
  const [records, setRecords] = useState<LogRecord[]>([]);
  const [paused, setPaused] = useState(false);

  useEvent<LogEvent>('log://log', (record) => {
    if (record && typeof record.message === 'string') buffer.current.add(Number(record.level), record.message);
  });

  useEffect(() => {
    if (paused) return;
    const timer = setInterval(() => {
      const next = buffer.current.flushInto(shown.current);
      if (!next) return;
      shown.current = next;
      setRecords(next);
    }, FLUSH_MS);
    return () => clearInterval(timer);
  }, [paused]);

  const clear = useCallback(() => {
    buffer.current.clear();
    shown.current = [];
    setRecords([]);
  }, []);

  return { records, paused, setPaused, clear };
}
