// Puts a setting back to its default; absent when the setting is at its default.
import type { ReactNode } from 'react';
import { RotateCcw } from 'lucide-react';

export interface ResetButtonProps {
  onClick: () => void;
  disabled?: boolean;
  atDefault?: boolean;
  ariaLabel?: string;
  children?: ReactNode;
}

export function ResetButton({ onClick, disabled = false, atDefault = false, ariaLabel, children }: ResetButtonProps) {
  if (atDefault) return null;
  return (
    <button type="button" className="reset-button" onClick={onClick} disabled={disabled} aria-label={ariaLabel} title={ariaLabel}>
      {children ?? <RotateCcw size={14} aria-hidden />}
    </button>
  );
}
