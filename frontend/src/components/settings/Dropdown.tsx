// A drop-down list of options under a button; a press outside closes it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown } from 'lucide-react';

export interface DropdownOption {
  value: string;
  label: string;
  description?: string;
  disabled?: boolean;
}

export interface DropdownProps {
  options: DropdownOption[];
  selectedValue: string | null | undefined;
  onSelect: (value: string) => void;
  className?: string;
  menuClassName?: string;
  placeholder?: string;
  disabled?: boolean;
  onOpen?: () => void;
}

export function Dropdown({
  options,
  selectedValue,
  onSelect,
  className = '',
  menuClassName,
  placeholder,
  disabled = false,
  onOpen,
}: DropdownProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const selected = options.find((o) => o.value === selectedValue);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  const toggle = () => {
    if (disabled) return;
    if (!open) onOpen?.();
    setOpen(!open);
  };

  return (
    <div className={`dropdown ${className}`} ref={root}>
      <button type="button" className="dropdown__button" disabled={disabled} onClick={toggle} aria-expanded={open}>
        <span className="dropdown__label">{selected ? selected.label : (placeholder ?? t('common.selectOption'))}</span>
        <ChevronDown size={14} className={`dropdown__chevron${open ? ' dropdown__chevron--open' : ''}`} aria-hidden />
      </button>
      {open ? (
        <div className={menuClassName ?? 'dropdown__menu'} role="listbox">
          {options.length === 0 ? (
            <div className="dropdown__empty">{t('common.noOptionsFound')}</div>
          ) : (
            options.map((option) => {
              const isSelected = option.value === selectedValue;
              return (
                <button
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  key={option.value}
                  disabled={option.disabled}
                  className={`dropdown__option${isSelected ? ' dropdown__option--selected' : ''}`}
                  onClick={() => {
                    if (option.disabled) return;
                    onSelect(option.value);
                    setOpen(false);
                  }}
                >
                  <span className={option.description || isSelected ? 'dropdown__option-label--strong' : undefined}>{option.label}</span>
                  {option.description ? <span className="dropdown__option-description">{option.description}</span> : null}
                </button>
              );
            })
          )}
        </div>
      ) : null}
    </div>
  );
}
