// Keeps the keyboard inside an open dialog: focus moves in on the next frame, Tab and
// Shift+Tab cycle through its controls, Escape closes it, and on closing the body scrolls
// again and the focus goes back where it was.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE =
  'a[href],button:not([disabled]),textarea:not([disabled]),input:not([disabled]),select:not([disabled]),[tabindex]:not([tabindex="-1"])';

/**
 * The controls of `root` that Tab may reach, in document order: only those displayed, and none
 * inside a part hidden from assistive technology (`aria-hidden`), which a screen reader user
 * could not follow there.
 */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  const hidden = (element: HTMLElement) => {
    const part = element.closest('[aria-hidden="true"]');
    return !!part && root.contains(part);
  };
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => (element.getClientRects().length > 0 || element === document.activeElement) && !hidden(element),
  );
}

export function useFocusTrap(container: RefObject<HTMLElement | null>, active: boolean, onEscape: () => void): void {
  const latestEscape = useRef(onEscape);
  latestEscape.current = onEscape;

  useEffect(() => {
    if (!active) return;
    const opener = document.activeElement as HTMLElement | null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const frame = requestAnimationFrame(() => {
      const root = container.current;
      if (!root) return;
      (root.querySelector<HTMLElement>('[autofocus],[data-autofocus]') ?? root).focus();
    });
    const onKey = (event: KeyboardEvent) => {
      const root = container.current;
      if (!root) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        latestEscape.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const list = focusableIn(root);
      if (list.length === 0) {
        event.preventDefault();
        return;
      }
      const first = list[0];
      const last = list[list.length - 1];
      const at = document.activeElement;
      if (event.shiftKey && (at === first || at === root)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && at === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('keydown', onKey);
      document.body.style.overflow = overflow;
      opener?.focus?.();
    };
  }, [active, container]);
}
