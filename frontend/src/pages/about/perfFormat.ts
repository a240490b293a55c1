// The performance panel's number forms and the copyable report (always English).
import type { PerfSnapshot } from '../../lib/commands';
import { formatNumber } from '../../lib/format';

export const DASH = '–';

type Num = number | null | undefined;

/** The number with `decimals` decimals and its unit; a missing value is a dash. Without a
 *  locale in the report's form ("1.5"), with one in the locale's own ("1,5" in German). */
export function fixed(value: Num, decimals: number, unit = '', locale?: string): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DASH;
  return `${locale ? formatNumber(value, locale, decimals) : value.toFixed(decimals)}${unit}`;
}

/** 1h 2m, 2m 5s or 59s from milliseconds (to the nearest second). */
export function duration(ms: number): string {
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60);
  if (h > 0) return `${h}h ${m % 60}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

export function speed(factor: Num, locale?: string): string {
  return fixed(factor, 1, '×', locale);
}

export type BatteryState = 'onBattery' | 'charging' | 'pluggedIn';

/** On battery before charging before plugged in. */
export function batteryState(battery: NonNullable<PerfSnapshot['battery']>): BatteryState {
  return battery.on_battery ? 'onBattery' : battery.charging ? 'charging' : 'pluggedIn';
}

const BATTERY_WORDS: Record<BatteryState, string> = { onBattery: 'on battery', charging: 'charging', pluggedIn: 'plugged in' };

export function perfReport(s: PerfSnapshot): string {
  const lines = [
    `Orvak ${s.version} on ${s.os}, ${s.cores} cores`,
    `CPU now: ${fixed(s.cpu_percent, 1, '%')} of one core`,
    `Memory now: ${fixed(s.memory_mb, 0, ' MB')} (peak ${fixed(s.peak_memory_mb, 0, ' MB')})`,
    `Dictation model: ${s.dictation_model ?? 'none'} (${s.dictation_model_loaded ? 'loaded' : 'not loaded'})`,
  ];
  if (s.battery) lines.push(`Battery: ${fixed(s.battery.percent, 0, '%')}, ${BATTERY_WORDS[batteryState(s.battery)]}`);
  const r = s.recording;
  if (r) {
    const load = typeof r.model_load_ms === 'number' ? `, loaded in ${(r.model_load_ms / 1000).toFixed(1)} s` : '';
    lines.push(
      '',
      `Recording now: ${r.title} (${duration(r.elapsed_ms)})`,
      `  Call model: ${r.call_model ?? 'loading'}${load}`,
      `  Live speed: ${speed(r.realtime_factor)} realtime (${fixed(r.audio_seconds, 0)} s of speech in ${fixed(r.compute_seconds, 1)} s)`,
      `  Last chunk: ${fixed(r.last_chunk_ms, 0)} ms`,
      `  CPU avg: ${fixed(r.avg_cpu_percent, 1, '%')}, memory peak: ${fixed(r.peak_memory_mb, 0, ' MB')}`,
    );
  }
  if (s.recent.length > 0) {
    lines.push('', 'Recent calls:');
    for (const c of s.recent)
      lines.push(
        `  ${c.title}: ${duration(c.duration_ms)} call, ${fixed(c.compute_seconds, 1)} s compute (${fixed(c.after_stop_seconds, 1)} s after Stop), ${speed(c.realtime_factor)} realtime, CPU avg ${fixed(c.avg_cpu_percent, 1, '%')}, memory peak ${fixed(c.peak_memory_mb, 0, ' MB')}`,
      );
  }
  return lines.join('\n');
}
