// The product's flame mark: one flame outline with a curved stroke cut out of it, in a fire
// gradient from the bottom up.
import { useId } from 'react';
import { drawingId } from '../keyframes';

const FLAME =
  'M32 3 C35 13 49 21 50 37 C51 50 43 60 32 61 C21 60 13 51 14 39 C14.6 30 19 24 24.5 19.5 C24 26 26.5 30 30.5 31.5 C28.5 22 29.5 12 32 3 Z';
const CUT = 'M25 46 C29 50.5 37.5 49.5 40 41';

export interface AppMarkProps {
  size?: number;
  className?: string;
  /** The accessible name; without it the mark is hidden from assistive technology. */
  title?: string;
}

export function AppMark({ size = 24, className, title }: AppMarkProps) {
  const id = useId();
  const fill = drawingId('orvak-mark-fill', id);
  const cut = drawingId('orvak-mark-cut', id);
  const named = title !== undefined;
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 64 64"
      focusable="false"
      role={named ? 'img' : undefined}
      aria-label={named ? title : undefined}
      aria-hidden={named ? undefined : 'true'}
    >
      {named && <title>{title}</title>}
      <defs>
        <linearGradient id={fill} x1="0" y1="1" x2="0" y2="0">
          <stop offset="0" stopColor="#ee4a2c" />
          <stop offset="0.55" stopColor="#ff7f2a" />
          <stop offset="1" stopColor="#ffd970" />
        </linearGradient>
        <mask id={cut} maskUnits="userSpaceOnUse" x="0" y="0" width="64" height="64">
          <rect width="64" height="64" fill="#fff" />
          <path d={CUT} fill="none" stroke="#000" strokeWidth="6" strokeLinecap="round" />
        </mask>
      </defs>
      <path d={FLAME} fill={`url(#${fill})`} mask={`url(#${cut})`} />
    </svg>
  );
}
