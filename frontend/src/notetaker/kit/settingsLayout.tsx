// Sections of settings rows: a heading over one card whose rows are divided by lines.
import type { ReactNode } from 'react';
import { cx } from './classes';

export interface NtSectionProps {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function NtSection({ title, description, children, className }: NtSectionProps) {
  return (
    <section className={cx('nt-section', className)}>
      {title || description ? (
        <div className="nt-section__head">
          {title ? <h3 className="nt-section__title">{title}</h3> : null}
          {description ? <p className="nt-section__description">{description}</p> : null}
        </div>
      ) : null}
      <div className="nt-section__card">{children}</div>
    </section>
  );
}

export interface NtSettingsRowProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  disabled?: boolean;
  stacked?: boolean;
}

export function NtSettingsRow({ title, description, children, disabled = false, stacked = false }: NtSettingsRowProps) {
  return (
    <div className={cx('nt-row', stacked && 'nt-row--stacked')}>
      <div className={cx('nt-row__text', disabled && 'nt-row__text--disabled')}>
        <div className="nt-row__title">{title}</div>
        {description ? <div className="nt-row__description">{description}</div> : null}
      </div>
      {children ? <div className="nt-row__controls">{children}</div> : null}
    </div>
  );
}
