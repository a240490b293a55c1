// An on/off setting row; a spinner covers the switch while its change runs.
import type { ReactNode } from 'react';
import { SettingContainer } from './SettingContainer';

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  isUpdating?: boolean;
  label: ReactNode;
  description?: ReactNode;
  grouped?: boolean;
}

export function ToggleSwitch({ checked, onChange, disabled = false, isUpdating = false, label, description, grouped }: ToggleSwitchProps) {
  const off = disabled || isUpdating;
  return (
    <SettingContainer title={label} description={description} grouped={grouped} disabled={disabled}>
      <label className="toggle">
        <input
          type="checkbox"
          role="switch"
          className="toggle__input"
          checked={checked}
          disabled={off}
          onChange={(event) => onChange(event.target.checked)}
        />
        <span className="toggle__track" aria-hidden>
          <span className="toggle__knob" />
        </span>
        {isUpdating ? <span className="spinner toggle__spinner" aria-hidden /> : null}
      </label>
    </SettingContainer>
  );
}
