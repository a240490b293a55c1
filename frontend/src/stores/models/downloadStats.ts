// Download speed from progress events: measured over at least half a second, smoothed 80/20
// after the first measurement, never negative. Only the bytes of the running attempt count: an
// event whose `kept` (the bytes already on disk when the attempt began) differs from the last
// one's starts the measurement afresh.

export interface DownloadStats {
  startTime: number;
  lastUpdate: number;
  totalDownloaded: number;
  /** Megabytes (1,048,576 bytes) per second. */
  speed: number;
  /** The attempt's bytes from before it began. */
  kept?: number;
}

const MEGABYTE = 1_048_576;
const MIN_INTERVAL_MS = 500;

/** The statistics after a progress event with `downloaded` bytes at `now` (ms); the same
 *  object when the event came too soon after the last measurement. */
export function nextDownloadStats(previous: DownloadStats | undefined, downloaded: number, now: number, kept = 0): DownloadStats {
  if (!previous || (previous.kept ?? 0) !== kept) return { startTime: now, lastUpdate: now, totalDownloaded: downloaded, speed: 0, kept };
  const elapsed = now - previous.lastUpdate;
  if (elapsed <= MIN_INTERVAL_MS) return previous;
  const instant = Math.max(0, (downloaded - previous.totalDownloaded) / MEGABYTE / (elapsed / 1000));
  const speed = previous.speed > 0 ? 0.8 * previous.speed + 0.2 * instant : instant;
  return { startTime: previous.startTime, lastUpdate: now, totalDownloaded: downloaded, speed: Math.max(0, speed), kept };
}
