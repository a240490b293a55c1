import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { GlobalShortcutInput } from '../src/components/shortcut/GlobalShortcutInput';
import { TrayNote } from '../src/pages/advanced/TrayNote';
import { DesktopShortcutNote, TOGGLE_COMMAND } from '../src/pages/dictation/DesktopShortcutNote';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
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

const BINDING = { id: 'transcribe', name: 'Transcribe', description: '', default_binding: 'ctrl+space', current_binding: 'ctrl+space' };

describe('the shortcut editor where the desktop holds the shortcuts', () => {
  const shown = () => document.querySelector('[data-desktop-shortcut="transcribe"]');

  it.each([
    ['an X11 session', 'x11'],
    ['a Wayland desktop without the service', 'wayland_unavailable'],
  ])('in %s the row shows only its own keys', async (_name, status) => {
    bridge.answers.set('get_shortcut_service_status', { resolve: status });
    bridge.answers.set('get_app_settings', { resolve: { bindings: { transcribe: BINDING } } });
    await useSettingsStore.getState().refreshSettings();
    const page = await render(<GlobalShortcutInput shortcutId="transcribe" />);
    await settle();
    expect(shown()).toBeNull();
    expect(bridge.argsOf('get_desktop_shortcuts')).toHaveLength(0);
    await page.unmount();
  });

  it("shows what the desktop assigned, with the note, and follows the desktop's changes", async () => {
    bridge.answers.set('get_shortcut_service_status', { resolve: 'wayland_portal' });
    bridge.answers.set('get_desktop_shortcuts', { resolve: { transcribe: 'Super+D' } });
    bridge.answers.set('get_app_settings', { resolve: { bindings: { transcribe: BINDING } } });
    await useSettingsStore.getState().refreshSettings();
    const page = await render(<GlobalShortcutInput shortcutId="transcribe" />);
    await settle();
    expect(shown()?.textContent).toContain('Assigned by your desktop: Super+D');
    expect(shown()?.textContent).toContain("change them in its own keyboard settings");
    // The user took the keys away in the desktop's settings.
    await act(async () => bridge.fire('desktop-shortcuts-changed', { transcribe: '' }));
    expect(shown()?.textContent).toContain('Your desktop has not assigned any keys to this shortcut.');
    await act(async () => bridge.fire('desktop-shortcuts-changed', { transcribe: 'Ctrl+Alt+D' }));
    expect(shown()?.textContent).toContain('Assigned by your desktop: Ctrl+Alt+D');
    await page.unmount();
  });
});

describe('the note under the tray setting', () => {
  it.each([
    ['a desktop with a tray host', { resolve: true }, false],
    ['a desktop without one', { resolve: false }, true],
    ['an answer that failed', { reject: 'no shell' }, false],
  ] as const)('on %s the note is shown: %s', async (_name, answer, shown) => {
    bridge.answers.set('tray_host_present', answer);
    const page = await render(<TrayNote />);
    await settle();
    const note = document.querySelector('[data-no-tray-host]');
    expect(note !== null).toBe(shown);
    if (shown) expect(note?.textContent).toContain('This desktop shows no tray icons');
    await page.unmount();
  });
});
