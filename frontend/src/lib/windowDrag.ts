// Presses that move a window: the shell moves the calling window natively from a primary-button
// press. Buttons and other marked elements only click.
import type { PointerEvent as ReactPointerEvent } from 'react';
import { invoke } from './transport';

/** Elements inside a drag region whose presses never move the window. */
export const NO_DRAG_SELECTOR = 'button, [data-no-drag]';

export function startWindowDrag(): void {
  invoke('shell_window_start_dragging').catch(() => {});
}

/** Whether a press should move the window: the primary button, not on an excluded element. */
export function isDragPress(event: ReactPointerEvent<Element>, exclude: string = NO_DRAG_SELECTOR): boolean {
  if (event.button !== 0) return false;
  const target = event.target as Element | null;
  return !target?.closest?.(exclude);
}
