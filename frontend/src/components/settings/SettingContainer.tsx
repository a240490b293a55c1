// One settings row: its text block and its control, side by side or stacked.
import { createContext, useContext, type ReactNode } from 'react';

// Where rows sit tightly packed (the notetaker settings window's cards), a row's description
// is its title's tooltip instead of a line of its own.
const DescriptionsAsTooltips = createContext(false);
export const DescriptionTooltips = DescriptionsAsTooltips.Provider;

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
  const asTooltip = useContext(DescriptionsAsTooltips);
  const classes = ['setting-row', `setting-row--${layout}`, grouped ? 'setting-row--grouped' : 'setting-row--card'];
  return (
    <div className={classes.join(' ')}>
      <div className={`setting-row__text${disabled ? ' setting-row__text--disabled' : ''}`}>
        <div className="setting-row__title" title={asTooltip && typeof description === 'string' ? description : undefined}>
          {title}
        </div>
        {description && !asTooltip ? <div className="setting-row__description">{description}</div> : null}
        {hint ? <div className="setting-row__description">{hint}</div> : null}
      </div>
      <div className="setting-row__control">{children}</div>
    </div>
  );
}
