// Small headings, key caps and the empty state.
import type { ElementType, ReactNode } from 'react';
import { cx } from './classes';

export function NtSectionLabel({ as: Tag = 'h2', className, children }: { as?: ElementType; className?: string; children?: ReactNode }) {
  return <Tag className={cx('nt-section-label', className)}>{children}</Tag>;
}

export function NtKbd({ children, className }: { children?: ReactNode; className?: string }) {
  return <kbd className={cx('nt-kbd', className)}>{children}</kbd>;
}

export interface NtEmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  body?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

export function NtEmptyState({ icon, title, body, actions, className }: NtEmptyStateProps) {
  return (
    <div className={cx('nt-empty', className)}>
      {icon ? <div className="nt-empty__icon">{icon}</div> : null}
      <div className="nt-empty__title">{title}</div>
      {body ? <div className="nt-empty__body">{body}</div> : null}
      {actions ? <div className="nt-empty__actions">{actions}</div> : null}
    </div>
  );
}
