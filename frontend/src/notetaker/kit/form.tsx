// Switch, native drop-down and removable chip.
import type { ReactNode } from 'react';
import { ChevronDown, X } from 'lucide-react';
import { cx, ntInputClass } from './classes';

export interface NtSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label: string;
}

export function NtSwitch({ checked, onChange, disabled = false, label }: NtSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={cx('nt-switch', checked && 'nt-switch--on')}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
    >
      <span className="nt-switch__knob" />
    </button>
  );
}

export interface NtSelectOption {
  value: string;
  label: string;
}

export interface NtSelectProps {
  value: string;
  options: readonly NtSelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  label?: string;
  className?: string;
}

export function NtSelect({ value, options, onChange, disabled = false, label, className }: NtSelectProps) {
  return (
    <span className={cx('nt-select', className)}>
      <select
        className={cx(ntInputClass, 'nt-select__field')}
        value={value}
        disabled={disabled}
        aria-label={label}
        onChange={(event) => onChange(event.target.value)}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown className="nt-select__chevron" size={14} strokeWidth={2} aria-hidden />
    </span>
  );
}

export function NtChip({ children, onRemove, removeLabel }: { children?: ReactNode; onRemove?: () => void; removeLabel: string }) {
  return (
    <span className="nt-chip">
      <span className="nt-chip__text">{children}</span>
      <button type="button" className="nt-chip__remove" title={removeLabel} aria-label={removeLabel} onClick={onRemove}>
        <X size={10} strokeWidth={2} aria-hidden />
      </button>
    </span>
  );
}
