export { AutoStopBanner, keepRecording } from './AutoStopBanner';
export { SECONDS_LEFT_TICK_MS, secondsLeft, useSecondsLeft } from './useSecondsLeft';
