// Avatars, hue tiles and the overlapping avatar row with its "+N" pill.
import type { CSSProperties } from 'react';
import { cx } from './classes';

/** A name without its tags ("Ann <ann@x>" gives "Ann"). */
const plainName = (name: string) => name.replace(/<[^>]*>/g, '').trim();

export interface NtAvatarProps {
  name: string;
  label: string;
  size?: number;
  you?: boolean;
  className?: string;
}

export function NtAvatar({ name, label, size = 24, you = false, className }: NtAvatarProps) {
  const style: CSSProperties = { width: size, height: size, fontSize: Math.max(9, Math.round(size * 0.4)) };
  return (
    <span className={cx('nt-avatar', you && 'nt-avatar--you', className)} style={style} title={plainName(name)}>
      {label}
    </span>
  );
}

export function NtTile({ label, hue, size = 32, className }: { label: string; hue: number; size?: number; className?: string }) {
  const style = { width: size, height: size, fontSize: Math.round(size * 0.38), '--nt-tile-hue': hue } as CSSProperties;
  return (
    <span className={cx('nt-tile nt-tile-box', className)} style={style} aria-hidden>
      {label}
    </span>
  );
}

export interface NtAvatarStackProps {
  names: readonly string[];
  initials: (name: string) => string;
  max?: number;
  size?: number;
  title?: string;
  className?: string;
}

export function NtAvatarStack({ names, initials, max = 3, size = 24, title, className }: NtAvatarStackProps) {
  if (names.length === 0) return null;
  const shown = names.slice(0, max);
  const left = names.length - shown.length;
  const labelOf = (name: string) => {
    const full = initials(name);
    return size <= 22 ? (Array.from(full)[0] ?? '') : full;
  };
  return (
    <span className={cx('nt-avatar-stack', className)} title={title}>
      {shown.map((name, index) => (
        <NtAvatar key={`${index}:${name}`} name={name} label={labelOf(name)} size={size} />
      ))}
      {left > 0 ? (
        <span className="nt-avatar-more" style={{ height: size, minWidth: size }}>
          +{left}
        </span>
      ) : null}
    </span>
  );
}
