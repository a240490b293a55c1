// Animations that the drawn components bring with them, added to the page once under their
// name, so that they work in every window whatever its stylesheet. Reduced motion turns them
// off.
const added = new Set<string>();

export function ensurePageStyle(name: string, css: string): void {
  if (added.has(name) || typeof document === 'undefined') return;
  added.add(name);
  const style = document.createElement('style');
  style.dataset.orvakStyle = name;
  style.textContent = css;
  document.head.appendChild(style);
}

/** The id of an element of one drawing, unique in the page and usable in `url(#…)`. */
export function drawingId(prefix: string, reactId: string): string {
  return `${prefix}-${reactId.replace(/[^A-Za-z0-9_-]/g, '')}`;
}
