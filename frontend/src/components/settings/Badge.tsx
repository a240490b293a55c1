// A small pill-shaped label.
import type { ReactNode } from 'react';

export function Badge({ variant = 'primary', className = '', children }: { variant?: 'primary' | 'success' | 'secondary'; className?: string; children?: ReactNode }) {
  return <span className={`badge badge--${variant} ${className}`.trim()}>{children}</span>;
}
