// Where a popover menu goes: under its anchor, kept 8 px inside the window, and above the
// anchor when it would come too close to the bottom.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const MARGIN = 8;
const GAP = 4;

export function anchorBox(anchor: Element | { x: number; y: number }): Box {
  if ('getBoundingClientRect' in anchor) {
    const r = anchor.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  return { left: anchor.x, top: anchor.y, right: anchor.x, bottom: anchor.y };
}

export function placeMenu(
  anchor: Box,
  menu: { width: number; height: number },
  view: { width: number; height: number },
  align: 'start' | 'end',
): { left: number; top: number } {
  const wanted = align === 'end' ? anchor.right - menu.width : anchor.left;
  const left = Math.max(MARGIN, Math.min(wanted, view.width - menu.width - MARGIN));
  let top = anchor.bottom + GAP;
  if (top + menu.height > view.height - MARGIN) top = Math.max(MARGIN, anchor.top - menu.height - GAP);
  return { left, top };
}
