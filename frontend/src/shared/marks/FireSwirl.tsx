// Three flame blades turning around a glowing core; a louder level swells both. Decorative.
import { useId } from 'react';
import { drawingId, ensurePageStyle } from '../keyframes';

/** One blade in the 32 × 32 picture, from the centre out to the upper right. */
const BLADE = 'M16 16 C15.2 11.6 17.4 6.4 23.8 3.6 C21.6 7.4 21.9 11 24.6 13.8 C22.4 13.2 19.2 13.6 16 16 Z';

const STYLE = `
@keyframes orvak-swirl { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
@media (prefers-reduced-motion: reduce) { .orvak-swirl-turn { animation: none !important; } }
`;

/** The blades' scale and the core's radius at `level`. */
export function swirlShape(level: number): { bladeScale: number; coreRadius: number } {
  const i = Math.min(1, Math.sqrt(level > 0 ? level : 0));
  return { bladeScale: 0.94 + 0.1 * i, coreRadius: 3.1 + 1.6 * i };
}

export interface FireSwirlProps {
  size?: number;
  level?: number;
  active?: boolean;
  className?: string;
}

export function FireSwirl({ size = 28, level = 0, active = true, className = '' }: FireSwirlProps) {
  ensurePageStyle('orvak-swirl', STYLE);
  const id = useId();
  const fire = drawingId('orvak-swirl-fire', id);
  const core = drawingId('orvak-swirl-core', id);
  const { bladeScale, coreRadius } = swirlShape(level);
  const ease = '120ms ease-out';
  return (
    <svg
      className={`orvak-swirl ${className}`.trim()}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      overflow="visible"
      aria-hidden="true"
      focusable="false"
      style={{ overflow: 'visible' }}
    >
      <defs>
        <radialGradient id={fire} gradientUnits="userSpaceOnUse" cx="16" cy="16" r="14">
          <stop offset="0" stopColor="#ffe08a" />
          <stop offset="0.38" stopColor="#ff9a1f" />
          <stop offset="0.7" stopColor="#ff5733" />
          <stop offset="1" stopColor="#b8231a" />
        </radialGradient>
        <radialGradient id={core} cx="42%" cy="38%" r="70%">
          <stop offset="0" stopColor="#fff6d6" />
          <stop offset="0.6" stopColor="#ffc24a" />
          <stop offset="1" stopColor="#ff7a1f" />
        </radialGradient>
      </defs>
      <g
        className="orvak-swirl-turn"
        opacity={active ? 1 : 0.92}
        style={{ transformOrigin: '16px 16px', animation: `orvak-swirl ${active ? '3.2s' : '9s'} linear infinite` }}
      >
        <g
          className="orvak-swirl-blades"
          data-scale={bladeScale.toFixed(2)}
          style={{ transformOrigin: '16px 16px', transform: `scale(${bladeScale})`, transition: `transform ${ease}` }}
        >
          {[0, 120, 240].map((angle) => (
            <path key={angle} d={BLADE} fill={`url(#${fire})`} transform={`rotate(${angle} 16 16)`} />
          ))}
        </g>
      </g>
      <circle
        className="orvak-swirl-core"
        cx="16"
        cy="16"
        r={coreRadius.toFixed(2)}
        fill={`url(#${core})`}
        style={{ transition: `r ${ease}` }}
      />
    </svg>
  );
}
