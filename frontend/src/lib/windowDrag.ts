// Presses that move a window: the shell moves the calling window natively from a primary-button
// press. Buttons and other marked elements only click.
import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { invoke } from './transport';

/** Elements inside a drag region whose presses never move the window. */
export const NO_DRAG_SELECTOR = 'button, [data-no-drag]';

/** How far the pointer goes with the button held before a press becomes a drag. */
export const DRAG_SLOP_PX = 4;

export function startWindowDrag(): void {
  invoke('shell_window_start_dragging').catch(() => {});
}

/** Whether a press should move the window: the primary button, not on an excluded element. */
export function isDragPress(event: ReactPointerEvent<Element>, exclude: string = NO_DRAG_SELECTOR): boolean {
  if (event.button !== 0) return false;
  const target = event.target as Element | null;
  return !target?.closest?.(exclude);
}

/**
 * Pointer handlers that move the window only once the pointer has moved with the button held:
 * a click (press and release in place) never starts a move. A move started by a click would
 * reach the window manager after the button is up, and it would then hold the pointer and the
 * keyboard until the next click, so a text typed meanwhile reaches no window.
 */
export function useDragAfterMove(onDrag: () => void = startWindowDrag, exclude: string = NO_DRAG_SELECTOR) {
  const press = useRef<{ id: number; x: number; y: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent<HTMLElement>) => {
    press.current = null;
    if (!isDragPress(event, exclude)) return;
    press.current = { id: event.pointerId, x: event.screenX, y: event.screenY };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const at = press.current;
    if (!at || at.id !== event.pointerId) return;
    if ((event.buttons & 1) === 0) {
      press.current = null;
      return;
    }
    if (Math.abs(event.screenX - at.x) < DRAG_SLOP_PX && Math.abs(event.screenY - at.y) < DRAG_SLOP_PX) return;
    press.current = null;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    onDrag();
  };
  const onPointerEnd = () => {
    press.current = null;
  };
  return { onPointerDown, onPointerMove, onPointerUp: onPointerEnd, onPointerCancel: onPointerEnd };
}
