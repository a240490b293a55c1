import { beforeEach, describe, expect, it } from 'vitest';
import { bootWindow } from '../src/lib/boot';
import { FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('get_app_settings', { resolve: { theme: 'light' } });
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.className = '';
  document.body.innerHTML = '<div id="root"></div>';
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('bootWindow', () => {
  it('keeps the dark class through a theme change, renders the root', async () => {
    bridge.answers.set('get_app_settings', { resolve: { theme: 'dark' } });
    await bootWindow(() => <p id="card">card</p>);
    await settle();
    bridge.fire('theme-changed', 'light');
    expect(document.documentElement.classList.contains('nt-dark')).toBe(true);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.getElementById('card')?.textContent).toBe('card');
  });

  it('a window that follows the theme has no dark class and follows theme-changed', async () => {
    await bootWindow(() => <p>panel</p>, { followTheme: true });
    await settle();
    bridge.fire('theme-changed', 'dark');
    expect(document.documentElement.classList.contains('nt-dark')).toBe(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});
