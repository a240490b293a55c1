// A range setting row: the track filled up to the value, the value beside it, and an optional
// reset to the default.
import type { ReactNode } from 'react';
import { ResetButton } from './ResetButton';
import { SettingContainer } from './SettingContainer';

export interface SliderProps {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  label: ReactNode;
  description?: ReactNode;
  grouped?: boolean;
  showValue?: boolean;
  formatValue?: (value: number) => string;
  onReset?: () => void;
  /** What the reset button says it does (its accessible name and tooltip). */
  resetLabel?: string;
  isResetting?: boolean;
  onCommit?: () => void;
}

export function Slider({
  value,
  onChange,
  min,
  max,
  step = 0.01,
  disabled = false,
  label,
  description,
  grouped,
  showValue = true,
  formatValue = (v) => v.toFixed(2),
  onReset,
  resetLabel,
  isResetting = false,
  onCommit,
}: SliderProps) {
  const filled = max > min ? ((value - min) / (max - min)) * 100 : 0;
  return (
    <SettingContainer title={label} description={description} grouped={grouped} disabled={disabled}>
      <div className="slider">
        <input
          type="range"
          className="nt-range slider__input"
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          style={{ '--slider-fill': `${filled}%` } as Record<string, string>}
          onChange={(event) => onChange(Number(event.target.value))}
          onPointerUp={onCommit}
          onKeyUp={onCommit}
        />
        {showValue ? <span className="slider__value">{formatValue(value)}</span> : null}
        {onReset ? <ResetButton onClick={onReset} disabled={disabled || isResetting} ariaLabel={resetLabel} /> : null}
      </div>
    </SettingContainer>
  );
}
