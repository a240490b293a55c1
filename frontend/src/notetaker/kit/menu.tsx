// A popover menu attached to the body above the page (and above an open dialog), placed by its
// anchor before the first paint; it closes on a press outside it and its anchor, on Escape,
// when the window loses the focus and when the window is resized.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Check } from 'lucide-react';
import { cx } from './classes';
import { anchorBox, placeMenu } from './placement';

export type NtMenuAnchor = HTMLElement | { x: number; y: number } | null;

export interface NtMenuProps {
  open: boolean;
  onClose: () => void;
  anchor: NtMenuAnchor;
  align?: 'start' | 'end';
  className?: string;
  children?: ReactNode;
  role?: string;
  label?: string;
}

const ITEM_SELECTOR = '[role="menuitem"],[role="menuitemradio"],[role="menuitemcheckbox"]';
const FIRST_FOCUS = `${ITEM_SELECTOR},input,button`;
const OFF_SCREEN: CSSProperties = { left: -10000, top: -10000 };

function items(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(ITEM_SELECTOR)).filter(
    (item) => !(item as HTMLButtonElement).disabled && item.getAttribute('aria-disabled') !== 'true',
  );
}

export function NtMenu({ open, onClose, anchor, align = 'start', className, children, role = 'menu', label }: NtMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties>(OFF_SCREEN);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useLayoutEffect(() => {
    if (!open) {
      setPlace(OFF_SCREEN);
      return;
    }
    const element = menu.current;
    if (!element || !anchor) return;
    const { width, height } = element.getBoundingClientRect();
    setPlace(placeMenu(anchorBox(anchor), { width, height }, { width: window.innerWidth, height: window.innerHeight }, align));
  }, [open, anchor, align]);

  const placed = place !== OFF_SCREEN;
  useEffect(() => {
    if (!open || !placed || !menu.current) return;
    const element = menu.current;
    const first = element.querySelector<HTMLElement>('[autofocus],[data-autofocus]') ?? element.querySelector<HTMLElement>(FIRST_FOCUS);
    first?.focus();
  }, [open, placed]);

  useEffect(() => {
    if (!open) return;
    const close = () => latestClose.current();
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && menu.current?.contains(target)) return;
      if (target && anchor instanceof Node && anchor.contains(target)) return;
      close();
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      close();
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, [open, anchor]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const element = menu.current;
    if (!element) return;
    const list = items(element);
    if (list.length === 0) return;
    event.preventDefault();
    const at = list.indexOf(document.activeElement as HTMLElement);
    // With no item focused (the focus in a field of the menu), down goes to the first item
    // and up to the last.
    const next = at < 0 ? (event.key === 'ArrowDown' ? 0 : list.length - 1) : (at + (event.key === 'ArrowDown' ? 1 : -1) + list.length) % list.length;
    list[next].focus();
  };

  if (!open) return null;
  return createPortal(
    <div ref={menu} role={role} aria-label={label} className={cx('nt-menu', className)} style={place} onKeyDown={onKeyDown}>
      {children}
    </div>,
    document.body,
  );
}

export interface NtMenuItemProps {
  onSelect?: () => void;
  icon?: ReactNode;
  children?: ReactNode;
  checked?: boolean;
  hint?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  kind?: 'item' | 'radio' | 'check';
}

const ITEM_ROLE = { item: 'menuitem', radio: 'menuitemradio', check: 'menuitemcheckbox' } as const;

export function NtMenuItem({ onSelect, icon, children, checked = false, hint, danger = false, disabled = false, kind = 'item' }: NtMenuItemProps) {
  const checkable = kind !== 'item';
  return (
    <button
      type="button"
      role={ITEM_ROLE[kind]}
      aria-checked={checkable ? checked : undefined}
      disabled={disabled}
      className={cx('nt-menu-item', danger && 'nt-menu-item--danger')}
      onClick={() => {
        if (!disabled) onSelect?.();
      }}
    >
      <span className="nt-menu-item__icon">{icon}</span>
      <span className="nt-menu-item__label">{children}</span>
      {hint !== undefined ? <span className="nt-menu-item__hint nt-tabular">{hint}</span> : null}
      {checkable ? (
        <Check size={14} strokeWidth={2} className="nt-menu-item__check" style={{ visibility: checked ? 'visible' : 'hidden' }} aria-hidden />
      ) : null}
    </button>
  );
}

export function NtMenuLabel({ children }: { children?: ReactNode }) {
  return <div className="nt-menu-label">{children}</div>;
}

export function NtMenuSeparator() {
  return <div role="separator" className="nt-menu-separator" />;
}
