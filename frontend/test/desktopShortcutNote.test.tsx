import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { DesktopShortcutNote, TOGGLE_COMMAND } from '../src/pages/dictation/DesktopShortcutNote';
import { FakeBridge } from './fakeBridge';
import { render } from './renderElement';

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
});

describe('the Dictation page note on the desktop shortcut service', () => {
  it.each([
    ['an X11 session', 'x11', false],
    ['a Wayland desktop with the service', 'wayland_portal', false],
    ['a Wayland desktop without it', 'wayland_unavailable', true],
  ])('in %s the note is %s', async (_name, status, shown) => {
    bridge.answers.set('get_shortcut_service_status', { resolve: status });
    const page = await render(<DesktopShortcutNote />);
    await settle();
    const note = document.querySelector('[role="note"]');
    expect(note !== null).toBe(shown);
    if (shown) {
      expect(note?.querySelector('code')?.textContent).toBe(TOGGLE_COMMAND);
      expect(note?.textContent).toContain("In your desktop's keyboard settings");
      expect(note?.textContent).toContain('Holding it to talk does not work');
    }
    await page.unmount();
  });
});
