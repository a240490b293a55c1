// One settings row: its text block and its control, side by side or stacked.
import type { ReactNode } from 'react';

export interface SettingContainerProps {
  title: ReactNode;
  description?: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
  grouped?: boolean;
  layout?: 'horizontal' | 'stacked';
  disabled?: boolean;
}

export function SettingContainer({
  title,
  description,
  hint,
  children,
  grouped = false,
  layout = 'horizontal',
  disabled = false,
}: SettingContainerProps) {
  const classes = ['setting-row', `setting-row--${layout}`, grouped ? 'setting-row--grouped' : 'setting-row--card'];
  return (
    <div className={classes.join(' ')}>
      <div className={`setting-row__text${disabled ? ' setting-row__text--disabled' : ''}`}>
        <div className="setting-row__title">{title}</div>
        {description ? <div className="setting-row__description">{description}</div> : null}
        {hint ? <div className="setting-row__description">{hint}</div> : null}
      </div>
      <div className="setting-row__control">{children}</div>
    </div>
  );
}
