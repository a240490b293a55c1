// The home page's one audio element: URLs resolved ahead of the press and kept per file
// name, only one recording playing, everything paused and given back when the page goes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { loadRecordingUrl, releaseRecordingUrl } from '../../shared/audio-player/recordingUrl';

export interface RecordingPlayer {
  playingId: number | null;
  prefetch: (fileNames: readonly string[]) => void;
  toggle: (id: number, fileName: string) => Promise<void>;
}

export function useRecordingPlayer(onFailure: () => void): RecordingPlayer {
  const [playingId, setPlayingId] = useState<number | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const urls = useRef(new Map<string, string>());
  const resolving = useRef(new Map<string, Promise<string | null>>());
  const playing = useRef<number | null>(null);
  const live = useRef(true);
  const failure = useRef(onFailure);
  failure.current = onFailure;

  const mark = (id: number | null) => {
    playing.current = id;
    if (live.current) setPlayingId(id);
  };

  const resolve = useCallback((fileName: string): Promise<string | null> => {
    const cached = urls.current.get(fileName);
    if (cached) return Promise.resolve(cached);
    let running = resolving.current.get(fileName);
    if (!running) {
      running = loadRecordingUrl(fileName).then((url) => {
        resolving.current.delete(fileName);
        if (url && !live.current) releaseRecordingUrl(url);
        else if (url) urls.current.set(fileName, url);
        return url;
      });
      resolving.current.set(fileName, running);
    }
    return running;
  }, []);

  useEffect(() => {
    live.current = true;
    const cache = urls.current;
    return () => {
      live.current = false;
      audio.current?.pause();
      audio.current = null;
      for (const url of cache.values()) releaseRecordingUrl(url);
      cache.clear();
    };
  }, []);

  const prefetch = useCallback(
    (fileNames: readonly string[]) => {
      for (const name of fileNames) if (!urls.current.has(name)) void resolve(name);
    },
    [resolve],
  );

  const toggle = useCallback(
    async (id: number, fileName: string) => {
      if (playing.current === id) {
        audio.current?.pause();
        mark(null);
        return;
      }
      audio.current?.pause();
      const url = await resolve(fileName);
      if (!live.current) return;
      if (!url) {
        failure.current();
        return;
      }
      const element = new Audio(url);
      audio.current = element;
      element.onended = () => {
        if (audio.current === element) mark(null);
      };
      mark(id);
      try {
        await element.play();
      } catch (error) {
        console.error('Failed to play recording:', error);
        failure.current();
        if (audio.current === element) mark(null);
      }
    },
    [resolve],
  );

  return { playingId, prefetch, toggle };
}
