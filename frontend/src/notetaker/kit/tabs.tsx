// A row of tabs: only the selected one is in the Tab order, the arrow keys move the selection
// (wrapping at both ends) and the focus with it.
import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { cx } from './classes';

export interface NtTabItem {
  key: string;
  label: ReactNode;
  count?: number;
}

export interface NtTabsProps {
  label: string;
  items: readonly NtTabItem[];
  value: string;
  onChange: (key: string) => void;
  right?: ReactNode;
  className?: string;
}

export function NtTabs({ label, items, value, onChange, right, className }: NtTabsProps) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (step === 0 || items.length === 0) return;
    event.preventDefault();
    const at = items.findIndex((item) => item.key === value);
    const next = (at + step + items.length) % items.length;
    onChange(items[next].key);
    buttons.current[next]?.focus();
  };
  return (
    <div className={cx('nt-tabs', className)}>
      <div role="tablist" aria-label={label} className="nt-tabs__list" onKeyDown={onKeyDown}>
        {items.map((item, index) => {
          const selected = item.key === value;
          return (
            <button
              key={item.key}
              ref={(element) => {
                buttons.current[index] = element;
              }}
              type="button"
              role="tab"
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              className={cx('nt-tab', selected && 'nt-tab--selected')}
              onClick={() => onChange(item.key)}
            >
              {item.label}
              {item.count !== undefined ? <span className="nt-tab__count nt-tabular">{item.count}</span> : null}
            </button>
          );
        })}
      </div>
      {right ? <div className="nt-tabs__right">{right}</div> : null}
    </div>
  );
}
