// A page title with an optional subtitle and actions at its end.
import type { ReactNode } from 'react';

export function PageHeader({ title, subtitle, actions, className = '' }: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode; className?: string }) {
  return (
    <header className={`page-header ${className}`.trim()}>
      <div className="page-header__text">
        <h1 className="nt-display">{title}</h1>
        {subtitle ? <p className="page-header__subtitle">{subtitle}</p> : null}
      </div>
      {actions ? <div className="page-header__actions">{actions}</div> : null}
    </header>
  );
}
