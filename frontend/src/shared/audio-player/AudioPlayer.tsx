// A recording's player: no source until the first press asks the loader for one; a seek
// slider that moves the audio only when a drag ends; one player of the list at a time.
import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Pause, Play } from 'lucide-react';
import { formatPlayerTime, playedShare, usePlayback } from './playback';
import { loadRecordingUrl, releaseRecordingUrl } from './recordingUrl';
import './audioPlayer.css';

export interface AudioPlayerProps {
  fileName: string;
  className?: string;
}

const start = (element: HTMLAudioElement) => element.play().catch((error) => console.error('Auto-play failed:', error));

export function AudioPlayer({ fileName, className = '' }: AudioPlayerProps) {
  const { t } = useTranslation();
  const coordinator = usePlayback();
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState('');
  const [loading, setLoading] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [current, setCurrent] = useState(0);
  const [dragging, setDragging] = useState(false);
  const dragValue = useRef(0);

  useEffect(() => {
    return () => {
      // The element, if any, as it is when the player goes.
      const element = audio.current;
      if (element) {
        element.pause();
        coordinator.release(element);
      }
    };
  }, [coordinator]);
  useEffect(() => () => void (src && releaseRecordingUrl(src)), [src]);

  useEffect(() => {
    if (!playing || dragging) return;
    let frame = requestAnimationFrame(function follow() {
      if (audio.current) setCurrent(audio.current.currentTime);
      frame = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, dragging]);

  useEffect(() => {
    if (!dragging) return;
    const release = () => {
      setDragging(false);
      if (audio.current) audio.current.currentTime = dragValue.current;
    };
    window.addEventListener('mouseup', release);
    window.addEventListener('touchend', release);
    return () => {
      window.removeEventListener('mouseup', release);
      window.removeEventListener('touchend', release);
    };
  }, [dragging]);


  const toggle = async () => {
    if (loading) return;
    const element = audio.current;
    if (src && element) {
      if (element.paused) void start(element);
      else element.pause();
      return;
    }
    setLoading(true);
    const url = await loadRecordingUrl(fileName);
    setLoading(false);
    if (!url) return;
    // The audio element exists only once there is a source, so that a list of many rows stays
    // light; it is drawn at once so that playback starts as close to the press as it can.
    flushSync(() => setSrc(url));
    if (audio.current) void start(audio.current);
  };

  const beginDrag = () => {
    dragValue.current = current;
    setDragging(true);
  };

  const onSlide = (value: number) => {
    setCurrent(value);
    dragValue.current = value;
    if (!dragging && audio.current) audio.current.currentTime = value;
  };

  return (
    <div className={`audio-player ${className}`.trim()}>
      {src ? (
        <audio
          ref={audio}
          src={src}
          preload="metadata"
          onLoadedMetadata={(event) => {
            const d = event.currentTarget.duration;
            setDuration(Number.isFinite(d) ? d : 0);
            setCurrent(0);
          }}
          onPlay={(event) => {
            coordinator.claim(event.currentTarget);
            setPlaying(true);
          }}
          onPause={(event) => {
            coordinator.release(event.currentTarget);
            setPlaying(false);
          }}
          onEnded={(event) => {
            coordinator.release(event.currentTarget);
            setPlaying(false);
            setCurrent(duration);
          }}
        />
      ) : null}
      <button
        type="button"
        className="audio-player__button"
        aria-label={playing ? t('settings.history.player.pause') : t('settings.history.player.play')}
        disabled={loading}
        onClick={() => void toggle()}
      >
        {playing ? <Pause size={12} fill="currentColor" aria-hidden /> : <Play size={12} fill="currentColor" aria-hidden />}
      </button>
      <span className="audio-player__time nt-tabular">{formatPlayerTime(current)}</span>
      <input
        type="range"
        className="nt-range audio-player__slider"
        aria-label={t('settings.history.player.seek')}
        min={0}
        max={duration}
        step={0.01}
        value={Math.min(current, duration)}
        style={{ '--slider-fill': `${playedShare(current, duration)}%` } as Record<string, string>}
        onMouseDown={() => beginDrag()}
        onTouchStart={() => beginDrag()}
        onChange={(event) => onSlide(Number(event.target.value))}
      />
      <span className="audio-player__time nt-tabular">{formatPlayerTime(duration)}</span>
    </div>
  );
}
