// Real pointer and keyboard input on the test display, through xdotool.
import { execFileSync } from 'node:child_process';
import { waitFor, type Orvak } from './harness';

export function xdotool(...args: string[]): string {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

/** The X window of the visible toplevel with exactly this title. */
export function windowNamed(title: string): string {
  const ids = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  if (ids.length === 0) throw new Error(`no visible window named ${title}`);
  return ids[0];
}

/** The X window of the application's shown window `label` (the notetaker's windows share one title). */
export async function windowOf(app: Orvak, label: string): Promise<string> {
  const info = (await app.windows()).find((w) => w.label === label && w.visible && w.xid > 0);
  if (!info) throw new Error(`${label} is not shown`);
  return String(info.xid);
}

/** Clicks (with `button`, 1 the primary) the middle of the first element matching `selector` in the page of `label`. */
export async function clickElement(app: Orvak, label: string, title: string, selector: string, button = '1'): Promise<void> {
  await clickElementIn(app, label, windowNamed(title), selector, button);
}

/** As `clickElement`, in the X window `id` (from `windowOf` or `windowNamed`). */
export async function clickElementIn(app: Orvak, label: string, id: string, selector: string, button = '1'): Promise<void> {
  const spot = () =>
    app.eval<{ x: number; y: number } | null>(
      label,
      `const el = document.querySelector(${JSON.stringify(selector)});
       if (!el) return null;
       el.scrollIntoView({ block: 'center' });
       const r = el.getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    );
  if (!(await spot())) throw new Error(`nothing matches ${selector} in ${label}`);
  // Other windows of the application may lie over it.
  xdotool('windowraise', id);
  xdotool('windowfocus', '--sync', id);
  // The page takes a press at the pointer position it last saw: wait until it sees this one.
  // The element is measured again on each try: a window that is still sliding in (its entry
  // animation runs long on a busy machine) moves it away from where it first stood.
  await waitFor(async () => {
    const at = await spot();
    if (!at) return false;
    xdotool('mousemove', '--window', id, String(at.x), String(at.y));
    return app.eval<boolean>(label, `return !!document.querySelector(${JSON.stringify(selector)})?.matches(':hover');`);
  }, `the pointer over ${selector}`);
  xdotool('click', button);
}

/** Sends a key chord to the window with this title. */
export function pressKeys(title: string, chord: string): void {
  const id = windowNamed(title);
  xdotool('windowraise', id);
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--clearmodifiers', chord);
}

/** Types `text` into the focused element of the window with this title. */
export function typeText(title: string, text: string): void {
  const id = windowNamed(title);
  xdotool('windowfocus', '--sync', id);
  xdotool('type', '--delay', '20', text);
}
