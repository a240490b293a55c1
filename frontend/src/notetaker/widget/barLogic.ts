// The Zunth Bar's rules that do not draw: its shape from its window size, the press that is a
// click or a drag, and the hover-driven expansion with its delayed collapse.

export interface BarShape {
  vertical: boolean;
  expanded: boolean;
}

export function barShape(width: number, height: number): BarShape {
  const vertical = height > width;
  return { vertical, expanded: vertical ? height >= 100 : width >= 120 };
}

/** A press that moves farther than this (straight-line, px) becomes a window move. */
export const DRAG_THRESHOLD_PX = 4;
export const COLLAPSE_DELAY_MS = 250;

export interface PressActions {
  startDrag: () => void;
  toggle: () => void;
}

/** Press, move and release on the bar outside its buttons: a drag or a click. */
export function createPressTracker(actions: PressActions) {
  let press: { x: number; y: number; dragging: boolean } | null = null;
  return {
    down(x: number, y: number, primary: boolean, onButton: boolean) {
      press = primary && !onButton ? { x, y, dragging: false } : null;
    },
    move(x: number, y: number, primaryHeld: boolean) {
      if (!press || press.dragging || !primaryHeld) return;
      if (Math.hypot(x - press.x, y - press.y) > DRAG_THRESHOLD_PX) {
        press.dragging = true;
        actions.startDrag();
      }
    },
    up() {
      const click = press !== null && !press.dragging;
      press = null;
      if (click) actions.toggle();
    },
  };
}

/** Hover on asks once for the wide form; hover off asks back after `COLLAPSE_DELAY_MS`. */
export function createExpander(expand: (expanded: boolean) => void) {
  let requested = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    hover(on: boolean) {
      if (on) {
        clearTimeout(timer);
        timer = undefined;
        if (!requested) {
          requested = true;
          expand(true);
        }
        return;
      }
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        requested = false;
        expand(false);
      }, COLLAPSE_DELAY_MS);
    },
    dispose() {
      clearTimeout(timer);
    },
  };
}

/** A mic level as the meter takes it: a finite number limited to 0..1, else 0. */
export function meterLevel(payload: unknown): number {
  return typeof payload === 'number' && Number.isFinite(payload) ? Math.min(1, Math.max(0, payload)) : 0;
}
