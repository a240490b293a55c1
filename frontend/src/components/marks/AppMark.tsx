// The product's flame mark: one flame outline with a curved stroke cut out of it.
import { useId } from 'react';

export interface AppMarkProps {
  size?: number;
  className?: string;
  title?: string;
}

const FLAME =
  'M32 4 C 36 16, 50 22, 50 38 C 50 50, 42 60, 32 60 C 22 60, 14 51, 14 40 C 14 30, 20 24, 24 18 C 25 26, 28 29, 31 30 C 30 20, 30 12, 32 4 Z';

export function AppMark({ size = 24, className, title }: AppMarkProps) {
  const id = useId().replace(/:/g, '');
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 64 64"
      role={title ? 'img' : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
    >
      <defs>
        <linearGradient id={`${id}-flame`} x1="0" y1="1" x2="0" y2="0">
          <stop offset="0" stopColor="#ee4a2c" />
          <stop offset="0.55" stopColor="#ff7f2a" />
          <stop offset="1" stopColor="#ffd970" />
        </linearGradient>
        <mask id={`${id}-cut`}>
          <rect width="64" height="64" fill="white" />
          <path d="M26 50 C 22 44, 25 38, 31 35" stroke="black" strokeWidth="6" strokeLinecap="round" fill="none" />
        </mask>
      </defs>
      <path d={FLAME} fill={`url(#${id}-flame)`} mask={`url(#${id}-cut)`} />
    </svg>
  );
}
