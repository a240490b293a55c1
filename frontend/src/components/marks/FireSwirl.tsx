// Three flame blades turning around a glowing core; the level swells both.
import { useId } from 'react';

const BLADE = 'M16 16 C 15 11, 17 6.5, 22.5 3.2 C 20.6 7.4, 21.4 11.4, 16 16 Z';

let keyframesAdded = false;
/** The turn's keyframes go into the page once, with the first swirl drawn. */
function addKeyframes(): void {
  if (keyframesAdded || typeof document === 'undefined') return;
  keyframesAdded = true;
  const style = document.createElement('style');
  style.textContent =
    '@keyframes orvak-swirl { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }' +
    '@media (prefers-reduced-motion: reduce) { .fire-swirl__blades { animation: none !important; } }';
  document.head.appendChild(style);
}

/** How much the level shows: the square root of the level, negative as 0, at most 1. */
export function swirlIntensity(level: number): number {
  return Math.min(1, Math.sqrt(Math.max(0, Number.isFinite(level) ? level : 0)));
}

export interface FireSwirlProps {
  size?: number;
  level?: number;
  active?: boolean;
  className?: string;
}

export function FireSwirl({ size = 28, level = 0, active = true, className = '' }: FireSwirlProps) {
  addKeyframes();
  const id = useId().replace(/:/g, '');
  const i = swirlIntensity(level);
  const scale = 0.94 + 0.1 * i;
  const core = 3.1 + 1.6 * i;
  const ease = 'transform 120ms ease-out, r 120ms ease-out';
  return (
    <svg
      className={`fire-swirl ${className}`.trim()}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      overflow="visible"
      aria-hidden
      data-scale={scale.toFixed(2)}
      data-core={core.toFixed(1)}
      style={{ opacity: active ? 1 : 0.92 }}
    >
      <defs>
        <radialGradient id={`${id}-fire`} cx="16" cy="16" r="14" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#ffe08a" />
          <stop offset="0.38" stopColor="#ff9a1f" />
          <stop offset="0.7" stopColor="#ff5733" />
          <stop offset="1" stopColor="#b8231a" />
        </radialGradient>
        <radialGradient id={`${id}-core`} cx="0.42" cy="0.38" r="0.7">
          <stop offset="0" stopColor="#fff6d6" />
          <stop offset="0.6" stopColor="#ffc24a" />
          <stop offset="1" stopColor="#ff7a1f" />
        </radialGradient>
      </defs>
      <g
        className="fire-swirl__blades"
        style={{ transformOrigin: '16px 16px', animation: `orvak-swirl ${active ? 3.2 : 9}s linear infinite` }}
      >
        <g style={{ transformOrigin: '16px 16px', transform: `scale(${scale})`, transition: ease }}>
          {[0, 120, 240].map((angle) => (
            <path key={angle} d={BLADE} fill={`url(#${id}-fire)`} transform={`rotate(${angle} 16 16)`} />
          ))}
        </g>
      </g>
      <circle cx="16" cy="16" r={core} fill={`url(#${id}-core)`} style={{ transition: ease }} />
    </svg>
  );
}
