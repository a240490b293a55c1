// The microphone level as a 6 × 3 grid of dots lighting up in fire colours; the middle row
// leads the outer rows by half a column so that the lit front looks rounded.
import './marks.css';
import type { CSSProperties } from 'react';

export const METER_COLUMNS = ['#E0452B', '#F26B3A', '#F78C3B', '#FFA041', '#FFB347', '#FFD166'] as const;
export const METER_UNLIT = '#3a2a22';
const ROWS = 3;

export interface DotLook {
  intensity: number;
  color: string;
  glow: string | null;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

/** The level limited to 0..1; anything that is not a finite number counts as 0. */
export function meterLevel(level: unknown): number {
  return typeof level === 'number' && Number.isFinite(level) ? clamp01(level) : 0;
}

export function dotLook(level: unknown, column: number, row: number, ready: boolean): DotLook {
  const t = meterLevel(level) * 6.5 - (row === 1 ? 0 : 0.5);
  const intensity = ready ? clamp01(t - column) : 0;
  const own = METER_COLUMNS[column];
  let color: string;
  if (intensity <= 0) color = METER_UNLIT;
  else if (intensity >= 1) color = own;
  else color = `color-mix(in srgb, ${own} ${Math.round(intensity * 100)}%, ${METER_UNLIT})`;
  const glow = intensity > 0.35 ? `0 0 ${(intensity * 4).toFixed(1)}px ${own}80` : null;
  return { intensity, color, glow };
}

export interface EmberMeterProps {
  level: number;
  vertical?: boolean;
  ready?: boolean;
  className?: string;
}

export function EmberMeter({ level, vertical = false, ready = false, className = '' }: EmberMeterProps) {
  const dots = [];
  for (let c = 0; c < METER_COLUMNS.length; c++) {
    for (let r = 0; r < ROWS; r++) {
      const look = dotLook(level, c, r, ready);
      const style: CSSProperties = {
        background: look.color,
        boxShadow: look.glow ?? 'none',
        gridColumn: vertical ? r + 1 : c + 1,
        gridRow: vertical ? METER_COLUMNS.length - c : r + 1,
      };
      const arming = !ready && c === 0;
      dots.push(
        <span
          key={`${c}-${r}`}
          className={`ember-meter__dot${arming ? ' ember-meter__dot--arming' : ''}`}
          data-intensity={look.intensity}
          style={style}
        />,
      );
    }
  }
  return (
    <div
      className={`ember-meter${vertical ? ' ember-meter--vertical' : ''} ${className}`.trim()}
      data-ready={ready}
      aria-hidden
    >
      {dots}
    </div>
  );
}
