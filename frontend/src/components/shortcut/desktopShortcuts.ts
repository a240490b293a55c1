// In a Wayland session whose desktop holds the shortcuts (its global-shortcuts service), the
// desktop decides their keys, whatever was asked for: the rows show what it assigned, kept
// current by "desktop-shortcuts-changed" (a new bind, or the user's change in the desktop's
// own settings).
import { useEffect, useState } from 'react';
import { commands } from '../../lib/commands';
import { useEvent } from '../../lib/hooks';

/** What the desktop assigned to each binding id ("" for no keys). */
export type DesktopShortcuts = Partial<Record<string, string>>;

/** What the desktop assigned; null when it holds no shortcuts. */
export function useDesktopShortcuts(): DesktopShortcuts | null {
  const [assigned, setAssigned] = useState<DesktopShortcuts | null>(null);
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        if ((await commands.getShortcutServiceStatus()) !== 'wayland_portal') return;
        const now = await commands.getDesktopShortcuts();
        if (alive) setAssigned((before) => before ?? now);
      } catch {
        // No answer: the rows show the keys as recorded, as in every other session.
      }
    })();
    return () => {
      alive = false;
    };
  }, []);
  useEvent<DesktopShortcuts>('desktop-shortcuts-changed', (now) => setAssigned(now));
  return assigned;
}
