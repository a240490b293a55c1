// The microphone level meter: 6 columns × 3 rows of round dots that light from the first
// column on in fire colours; the middle row leads the outer rows by half a column.
import { ensurePageStyle } from '../keyframes';

export const METER_COLUMNS = 6;
export const METER_ROWS = 3;
export const UNLIT = '#3a2a22';
const ARMING_GLOW = '#7a3a26';
export const COLUMN_COLOURS = ['#E0452B', '#F26B3A', '#F78C3B', '#FFA041', '#FFB347', '#FFD166'] as const;

export interface MeterDot {
  intensity: number;
  colour: string;
  glow: string;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

/** The dot of column `column` (0..5) and row `row` (0..2) at `level`. */
export function meterDot(level: number, column: number, row: number, ready: boolean): MeterDot {
  const l = Number.isFinite(level) ? clamp01(level) : 0;
  const t = l * 6.5 - (row === 1 ? 0 : 0.5);
  // Rounded to a millionth so that float noise (0.35 × 6.5 is 2.27499…) does not tip the
  // whole percentage below.
  const intensity = ready ? Math.round(clamp01(t - column) * 1e6) / 1e6 : 0;
  const lit = COLUMN_COLOURS[column];
  const colour =
    intensity === 0 ? UNLIT : intensity === 1 ? lit : `color-mix(in srgb, ${lit} ${Math.round(intensity * 100)}%, ${UNLIT})`;
  const glow = intensity > 0.35 ? `0 0 ${(intensity * 4).toFixed(1)}px ${lit}80` : 'none';
  return { intensity, colour, glow };
}

const STYLE = `
@keyframes orvak-ember-arming { 0%, 100% { background-color: ${UNLIT}; } 50% { background-color: ${ARMING_GLOW}; } }
.orvak-ember-arming { animation: orvak-ember-arming 1.2s ease-in-out infinite; }
@media (prefers-reduced-motion: reduce) { .orvak-ember-arming { animation: none; } }
`;

export interface EmberMeterProps {
  level: number;
  vertical?: boolean;
  ready?: boolean;
  /** Dot size and gap come from the host. */
  dot?: number;
  gap?: number;
}

export function EmberMeter({ level, vertical = false, ready = false, dot = 4, gap = 2 }: EmberMeterProps) {
  ensurePageStyle('orvak-ember', STYLE);
  const dots = [];
  for (let column = 0; column < METER_COLUMNS; column++) {
    for (let row = 0; row < METER_ROWS; row++) {
      const { colour, glow } = meterDot(level, column, row, ready);
      const arming = !ready && column === 0;
      dots.push(
        <span
          key={`${column}-${row}`}
          className={arming ? 'orvak-ember-dot orvak-ember-arming' : 'orvak-ember-dot'}
          data-column={column}
          data-row={row}
          style={{
            width: dot,
            height: dot,
            borderRadius: '50%',
            backgroundColor: colour,
            boxShadow: glow,
            transition: 'background-color 60ms linear, box-shadow 60ms linear',
            gridColumn: vertical ? row + 1 : column + 1,
            gridRow: vertical ? METER_COLUMNS - column : row + 1,
          }}
        />,
      );
    }
  }
  return (
    <div
      className="orvak-ember"
      aria-hidden="true"
      style={{
        display: 'inline-grid',
        gap,
        gridTemplateColumns: `repeat(${vertical ? METER_ROWS : METER_COLUMNS}, ${dot}px)`,
        gridTemplateRows: `repeat(${vertical ? METER_COLUMNS : METER_ROWS}, ${dot}px)`,
      }}
    >
      {dots}
    </div>
  );
}
