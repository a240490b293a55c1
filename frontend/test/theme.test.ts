import { beforeEach, describe, expect, it, vi } from 'vitest';
import { THEME_CHOICES, applyTheme, readStoredTheme, syncThemeFromSettings } from '../src/lib/theme';
import { FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.className = '';
});

const root = () => document.documentElement;

describe('theme', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
    ['purple', 'system'],
    [null, 'system'],
  ])('stored %j reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('tilvo.theme', stored);
    expect(readStoredTheme()).toBe(expected);
  });

  it('reads "system" when storage cannot be read', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readStoredTheme()).toBe('system');
    spy.mockRestore();
  });

  it('applies and stores; "system" removes the attribute; a storage failure is ignored', () => {
    applyTheme('dark');
    expect([root().getAttribute('data-theme'), localStorage.getItem('tilvo.theme')]).toEqual(['dark', 'dark']);
    applyTheme('system');
    expect([root().hasAttribute('data-theme'), localStorage.getItem('tilvo.theme')]).toEqual([false, 'system']);
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    applyTheme('light');
    expect(root().getAttribute('data-theme')).toBe('light');
    spy.mockRestore();
    expect(THEME_CHOICES).toEqual(['system', 'light', 'dark']);
  });

  it('syncs from the settings: stored dark, settings light gives light and stores it', async () => {
    localStorage.setItem('tilvo.theme', 'dark');
    applyTheme(readStoredTheme());
    bridge.answers.set('get_app_settings', { resolve: { theme: 'light' } });
    await syncThemeFromSettings();
    expect([root().getAttribute('data-theme'), localStorage.getItem('tilvo.theme')]).toEqual(['light', 'light']);
    bridge.answers.set('get_app_settings', { resolve: {} });
    await syncThemeFromSettings();
    expect(localStorage.getItem('tilvo.theme')).toBe('system');
  });

  it('keeps the theme when the settings read fails, and logs it', async () => {
    applyTheme('dark');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.answers.set('get_app_settings', { reject: 'settings unreadable' });
    await syncThemeFromSettings();
    bridge.answers.set('get_app_settings', { reject: new Error('bridge gone') });
    await syncThemeFromSettings();
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(log.mock.calls.map((c) => c[0])).toEqual(['Failed to sync theme from settings:', 'Failed to sync theme from settings:']);
    log.mockRestore();
  });
});
